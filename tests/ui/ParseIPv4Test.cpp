/*
 * Pins down the four bytes that ParseIPv4 makes of a text: a fixed table covers the malformed
 * texts, random texts are compared with what they hold before their first null character, and
 * random bytes make the round trip through a dotted text. Both generators start from constant
 * seeds, so a failing round comes up again on the next run, and each expectation prints its text.
 */
#include "ui/ParseIPv4.h"

#include <QString>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>

namespace {

using Bytes = std::array<std::uint8_t, 4>;

struct ParseCase
{
    QString text;
    Bytes bytes;
};

TEST(ParseIPv4, ReadsEveryTextOfTheTable)
{
    const ParseCase cases[] = {
        {QStringLiteral("10.0.0.5"), {10, 0, 0, 5}},
        {QStringLiteral("192.168.1.100"), {192, 168, 1, 100}},
        {QString(), {0, 0, 0, 0}},
        {QStringLiteral("300.1.2.3"), {44, 1, 2, 3}},
        {QStringLiteral("999.999.999.999"), {231, 231, 231, 231}},
        {QStringLiteral("1..2"), {1, 0, 2, 0}},
        {QStringLiteral("1.2"), {1, 2, 0, 0}},
        {QStringLiteral("1.2.3.4.5"), {1, 2, 3, 4}},
        {QStringLiteral("10,0,0,5"), {10, 0, 0, 5}},
        {QStringLiteral("010.001.000.005"), {10, 1, 0, 5}},
        {QStringLiteral("1a2.3.4.5"), {1, 2, 3, 4}},
        {QStringLiteral(" 10.0.0.1"), {0, 10, 0, 0}},
        // Digits of other scripts are separators, not digits.
        {QStringLiteral("1\u0663.2.3.4"), {1, 0, 2, 3}},
        // The text ends at a null character.
        {QStringLiteral("1.2") + QChar(u'\0') + QStringLiteral("3.4"), {1, 2, 0, 0}},
        {QChar(u'\0') + QStringLiteral("9.9.9.9"), {0, 0, 0, 0}},
    };
    for (const ParseCase &c : cases) {
        EXPECT_EQ(ParseIPv4(c.text), c.bytes) << c.text.toStdString();
    }
}

// Random texts of digits, separators, letters, other scripts' digits and null characters.
QString randomText(std::mt19937 &random)
{
    // The digits fill 40 of the 50 places, null included, so that runs of digits, and with them
    // numbers above 255, come up often.
    static const char16_t alphabet[] =
        u"0123456789012345678901234567890123456789...,, a\u0663\u00ff";
    constexpr std::size_t alphabetSize = sizeof alphabet / sizeof alphabet[0]; // with its null
    std::uniform_int_distribution<int> length(0, 24);
    std::uniform_int_distribution<std::size_t> pick(0, alphabetSize - 1);
    QString text;
    for (int n = length(random); n > 0; --n) {
        text.append(QChar(alphabet[pick(random)]));
    }
    return text;
}

TEST(ParseIPv4, NeverReadsPastTheEndOfItsText)
{
    std::mt19937 random(20240611);
    for (int round = 0; round < 20000; ++round) {
        const QString text = randomText(random);
        // The characters alone in a block of their own size, so that any read past the last
        // one is out of bounds (the sanitizer build reports it).
        const auto size = static_cast<std::size_t>(text.size());
        auto exact = std::make_unique<QChar[]>(size);
        std::copy(text.cbegin(), text.cend(), exact.get());
        // fromRawData copies nothing: the parser reads the block itself, which has no null after
        // its last character and must outlive the call.
        const Bytes alone = ParseIPv4(QString::fromRawData(exact.get(), text.size()));

        // Whatever follows a null character is never read.
        const Bytes followed =
            ParseIPv4(text + QChar(u'\0') + QStringLiteral("77.77.77.77") + randomText(random));
        const qsizetype terminator = text.indexOf(QChar(u'\0'));
        const Bytes prefix = ParseIPv4(terminator < 0 ? text : text.left(terminator));

        EXPECT_EQ(alone, prefix) << text.toStdString();
        EXPECT_EQ(followed, prefix) << text.toStdString();
    }
}

TEST(ParseIPv4, GivesBackAnyDottedQuadOfBytes)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 20000; ++round) {
        const Bytes bytes = {
            static_cast<std::uint8_t>(byte(random)), static_cast<std::uint8_t>(byte(random)),
            static_cast<std::uint8_t>(byte(random)), static_cast<std::uint8_t>(byte(random))};
        const QString text = QStringLiteral("%1.%2.%3.%4")
                                 .arg(int{bytes[0]})
                                 .arg(int{bytes[1]})
                                 .arg(int{bytes[2]})
                                 .arg(int{bytes[3]});
        ASSERT_EQ(ParseIPv4(text), bytes) << text.toStdString();
    }
}

} // namespace
