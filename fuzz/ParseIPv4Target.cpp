#include "fuzz/FuzzTargets.h"
#include "ui/ParseIPv4.h"

#include <QString>

#include <algorithm>
#include <array>
#include <string>

namespace {

// The rules, read straight from their description: the text ends at its first null; each of
// the four numbers is the run of '0'..'9' at the current place, taken modulo 256; exactly one
// character after it, whatever it is, is skipped; past the end every number is 0.
std::array<std::uint8_t, 4> modelParse(const std::u16string &whole)
{
    const std::u16string text = whole.substr(0, whole.find(u'\0'));
    std::array<std::uint8_t, 4> bytes{};
    std::size_t place = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        unsigned number = 0;
        for (; place < text.size() && text[place] >= u'0' && text[place] <= u'9'; ++place) {
            number = (number * 10 + (text[place] - u'0')) % 256;
        }
        bytes[k] = static_cast<std::uint8_t>(number);
        place = std::min(place + 1, text.size());
    }
    return bytes;
}

} // namespace

int fuzzParseIPv4(const std::uint8_t *data, std::size_t size)
{
    std::u16string units(size / 2, u'\0');
    for (std::size_t k = 0; k < units.size(); ++k) {
        units[k] = static_cast<char16_t>(data[2 * k] | (data[2 * k + 1] << 8));
    }
    // Taken unit by unit: fromUtf16 would drop a leading byte order mark.
    const QString text(reinterpret_cast<const QChar *>(units.data()),
                       static_cast<qsizetype>(units.size()));
    fuzzCheck(ParseIPv4(text) == modelParse(units), "ParseIPv4 differs from the model");
    return 0;
}
