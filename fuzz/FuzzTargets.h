#pragma once

#include <cstddef>
#include <cstdint>

// The fuzz targets. Each takes one input of any bytes, checks what the program makes of it
// against a model of the rules, and aborts with a message on the first difference, so that
// libFuzzer keeps the input and the corpus replay in the test suite fails. They return 0.
//
// The profile and the service settings targets write the files of the profiles "tresqual-fuzz"
// and "tresqual-fuzz-service" under $XDG_CONFIG_HOME, which their caller points at a folder of
// its own.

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

// The source's allow-list: the first four bytes as an address that connects (network order),
// the rest as the list's text. The list is read, or refused at its first wrong entry, as a model
// of its rules reads it; it lets in whom its entries do; its entries one per line are the same
// list; a refused text leaves the list as it was.
int fuzzAddressAllowList(const std::uint8_t *data, std::size_t size);
// The input as UTF-8 text of a Redis URL: a URL read is within its bounds, and its masked form
// is the same URL with "***" for the password, which no masked text ever shows.
int fuzzRedisUrl(const std::uint8_t *data, std::size_t size);
// The input as a stream entry's ID, and cut at its first newline into two: an ID read is
// written as MS-SEQ and reads back as itself, and two IDs are ordered as the stream orders them.
int fuzzStreamId(const std::uint8_t *data, std::size_t size);
// The input as the service's settings file, read whole: the mistakes named and the lines that
// describe it never show a Redis URL's password, and settings without a mistake are ones the
// relay can use.
int fuzzServiceSettings(const std::uint8_t *data, std::size_t size);

// The input as UTF-8 text of a serial line's settings, of UDP options and of a scoreboard's
// address: what is read is within its bounds and its text reads back as itself; what is refused
// says why.
int fuzzLineSettings(const std::uint8_t *data, std::size_t size);

// The input as a recording's file: it is read within its bounds and to an end, whatever it
// holds; and cut into chunks (the first byte says how long), written by the relay's writer,
// it reads back whole and as it was.
int fuzzRecording(const std::uint8_t *data, std::size_t size);

// The input as what reaches either end of the follower link: as a standby's greeting, a verdict
// once given stands whatever follows, and a greeting read is what a standby writes; as the
// active's frames, each frame read lies within the input and is what the active writes for it.
int fuzzFollowerProtocol(const std::uint8_t *data, std::size_t size);

// Stops the process with what differed when condition is false.
void fuzzCheck(bool condition, const char *what);
