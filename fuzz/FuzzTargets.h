#pragma once

#include <cstddef>
#include <cstdint>

// The fuzz targets. Each takes one input of any bytes, checks what the program makes of it
// against a model of the rules, and aborts with a message on the first difference, so that
// libFuzzer keeps the input and the corpus replay in the test suite fails. They return 0.
//
// The profile target writes the file of the profile "tresqual-fuzz" under $XDG_CONFIG_HOME,
// which its caller points at a folder of its own.

// ParseIPv4 on the input as UTF-16 text (little-endian code units; an odd last byte is
// dropped), against a model of the same rules.
int fuzzParseIPv4(const std::uint8_t *data, std::size_t size);
// The input as the profile file: reading it, storing what was read and reading it again
// gives the same settings.
int fuzzProfile(const std::uint8_t *data, std::size_t size);
// The number fields' conversions: the first four bytes as a stored number (shown, then read
// back), the rest as UTF-8 field text.
int fuzzNumberField(const std::uint8_t *data, std::size_t size);

// The input as the bytes a status client sends (the first byte says how they are cut into
// reads): the request is read the same however it arrives, within its bounds.
int fuzzHttpRequest(const std::uint8_t *data, std::size_t size);

// Stops the process with what differed when condition is false.
void fuzzCheck(bool condition, const char *what);
