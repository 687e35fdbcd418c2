#pragma once

#include <QString>

#include <array>
#include <cstdint>

// Reads dotted-quad text into four bytes, first number first, and never fails: a number
// above 255 wraps modulo 256, a missing number gives 0, any one character separates two
// numbers, and whatever follows the fourth number is ignored. The text ends at its first
// null character, if it holds one; nothing at or after that end is read.
std::array<std::uint8_t, 4> ParseIPv4(const QString &text);
// The dotted quad that ParseIPv4 makes of text, as the window's address field shows it.
QString ShownIPv4(const QString &text);
