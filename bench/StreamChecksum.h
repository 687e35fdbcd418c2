#pragma once

#include <cstddef>
#include <cstdint>

// A 64-bit checksum of a byte stream that does not depend on how the stream was cut into
// pieces: adding "ab" then "c" gives the same value as adding "abc". Order-sensitive, and
// cheap enough (one multiply per 8 bytes) that a scoreboard computing it is never the
// bottleneck.
class StreamChecksum
{
public:
    void add(const char *data, std::size_t length);
    // The checksum of everything added so far, its length included.
    std::uint64_t value() const;
    std::uint64_t length() const { return m_length; }

private:
    void addWord(std::uint64_t word);

    std::uint64_t m_state = 0x243F6A8885A308D3u; // running value over whole words
    unsigned char m_pending[8] = {};             // bytes of an unfinished word
    std::size_t m_pendingCount = 0;              // how many of m_pending are used
    std::uint64_t m_length = 0;                  // bytes added
};
