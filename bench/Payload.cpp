/*
 * Generates the stream's bytes as a pure function of their offset, so any range can be produced on
 * its own and however the stream is cut into calls, the bytes are the same. Stamped messages carry
 * a send time in place of their first eight pattern bytes.
 */
#include "Payload.h"

#include <cstring>

namespace {

std::uint64_t mixWord(std::uint64_t index)
{
    std::uint64_t z = index + 0x9E3779B97F4A7C15u;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

} // namespace

void fillPayload(char *buffer, std::size_t length, std::uint64_t offset)
{
    std::size_t done = 0;
    // Byte by byte up to a word boundary of the stream, then whole words, then the tail.
    while (done < length && (offset + done) % 8 != 0) {
        const std::uint64_t at = offset + done;
        // Offset 10 is byte 2 of word 1, so the word is shifted right by 16 bits.
        buffer[done++] = static_cast<char>(mixWord(at / 8) >> (8 * (at % 8)));
    }
    // From offset 5 with length 20, the first loop writes 3 bytes, this one two words and the last
    // one 1 byte. Copying a word agrees with the shifts only where the low byte is stored first.
    while (length - done >= 8) {
        const std::uint64_t word = mixWord((offset + done) / 8);
        std::memcpy(buffer + done, &word, sizeof word);
        done += 8;
    }
    while (done < length) {
        const std::uint64_t at = offset + done;
        buffer[done++] = static_cast<char>(mixWord(at / 8) >> (8 * (at % 8)));
    }
}

void fillStampedMessage(char *message, std::uint64_t offset, std::int64_t sentAtNs)
{
    std::memcpy(message, &sentAtNs, sizeof sentAtNs);
    fillPayload(message + sizeof sentAtNs, kStampedMessageSize - sizeof sentAtNs,
                offset + sizeof sentAtNs);
}

std::int64_t stampOf(const char *message)
{
    std::int64_t stamp = 0;
    std::memcpy(&stamp, message, sizeof stamp);
    return stamp;
}
