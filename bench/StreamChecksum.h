#pragma once

#include <cstddef>
#include <cstdint>

// A 64-bit checksum of a byte stream that does not depend on how the stream was cut into
// pieces: adding "ab" then "c" gives the same value as adding "abc". Order-sensitive, and
// cheap enough that a scoreboard computing it is never the bottleneck: one multiply per 8
// bytes, in four independent lanes that the processor runs side by side.
class StreamChecksum
{
public:
    void add(const char *data, std::size_t length);
    // The checksum of everything added so far, its length included.
    std::uint64_t value() const;
    std::uint64_t length() const { return m_length; }

private:
    static constexpr std::size_t kLanes = 4;
    static constexpr std::size_t kBlockBytes = kLanes * 8;

    // Adds one block of kBlockBytes, a word to each lane.
    void addBlock(const char *block);

    // Running values over whole blocks.
    std::uint64_t m_lanes[kLanes] = {0x243F6A8885A308D3u, 0x13198A2E03707344u, 0xA4093822299F31D0u,
                                     0x082EFA98EC4E6C89u};
    char m_pending[kBlockBytes] = {}; // bytes of an unfinished block
    std::size_t m_pendingCount = 0;   // how many of m_pending are used
    std::uint64_t m_length = 0;       // bytes added
};
