/*
 * Folds a byte stream into four lanes, one 8-byte word to each per 32-byte block. add() carries
 * bytes short of a block over to the next call in m_pending, so block boundaries follow the
 * position in the stream, not the calls. value() folds lanes, tail and length together and leaves
 * the object unchanged, so adding can go on.
 */
#include "StreamChecksum.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15u;

// bits must be 1 to 63: at 0 the right shift would be by 64, which is undefined.
std::uint64_t rotateLeft(std::uint64_t value, int bits)
{
    return (value << bits) | (value >> (64 - bits));
}

std::uint64_t mix(std::uint64_t state, std::uint64_t word)
{
    return (rotateLeft(state, 23) ^ word) * kMultiplier;
}

} // namespace

void StreamChecksum::addBlock(const char *block)
{
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        std::uint64_t word = 0;
        std::memcpy(&word, block + lane * sizeof word, sizeof word);
        m_lanes[lane] = mix(m_lanes[lane], word);
    }
}

// Leaves fewer than 32 bytes pending: with 20 pending, adding 50 takes 12 to fill the block, 32
// straight from data, and keeps 6.
void StreamChecksum::add(const char *data, std::size_t length)
{
    m_length += length;
    std::size_t done = 0;
    if (m_pendingCount > 0) {
        // Completes the unfinished block first.
        done = std::min(length, sizeof m_pending - m_pendingCount);
        std::memcpy(m_pending + m_pendingCount, data, done);
        m_pendingCount += done;
        if (m_pendingCount < sizeof m_pending) {
            return;
        }
        addBlock(m_pending);
        m_pendingCount = 0;
    }
    while (length - done >= kBlockBytes) {
        addBlock(data + done);
        done += kBlockBytes;
    }
    m_pendingCount = length - done;
    std::memcpy(m_pending, data + done, m_pendingCount);
}

std::uint64_t StreamChecksum::value() const
{
    // The unfinished block, zero-filled, then the lanes and the length in one value.
    char tail[kBlockBytes] = {};
    std::memcpy(tail, m_pending, m_pendingCount);
    // Starting from the length tells a stream from the same one with zero bytes appended, which
    // could fill the tail alike.
    std::uint64_t result = m_length;
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        std::uint64_t word = 0;
        std::memcpy(&word, tail + lane * sizeof word, sizeof word);
        result = mix(result, mix(m_lanes[lane], word));
    }
    return result;
}
