/*
 * Drops one closing dot, then walks the name label by label and keeps the last one, so that a text
 * ending in digits alone can be refused once every label has passed.
 */
#include "net/HostName.h"

#include <algorithm>

namespace {

constexpr std::size_t kMaxNameLength = 253;
constexpr std::size_t kMaxLabelLength = 63;

bool isLabelCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

bool isHostName(const std::string &text)
{
    std::string name = text;
    if (!name.empty() && name.back() == '.') {
        name.pop_back(); // the root: "board-a.hall.example." is the same name
    }
    if (name.empty() || name.size() > kMaxNameLength) {
        return false;
    }
    std::string lastLabel;
    std::size_t start = 0;
    // The bound includes the end itself, so that a dot left there still yields an empty label:
    // "a.." loses one dot, and "a." then fails at start 2, its size.
    while (start <= name.size()) {
        const std::size_t dot = std::min(name.find('.', start), name.size());
        const std::string label = name.substr(start, dot - start);
        if (label.empty() || label.size() > kMaxLabelLength || label.front() == '-' ||
            label.back() == '-' || !std::all_of(label.begin(), label.end(), isLabelCharacter)) {
            return false;
        }
        lastLabel = label;
        start = dot + 1;
    }
    return !std::all_of(lastLabel.begin(), lastLabel.end(), isDigit);
}
