#include "StreamChecksum.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15u;

std::uint64_t rotateLeft(std::uint64_t value, int bits)
{
    return (value << bits) | (value >> (64 - bits));
}

} // namespace

void StreamChecksum::addWord(std::uint64_t word)
{
    m_state = (rotateLeft(m_state, 23) ^ word) * kMultiplier;
}

void StreamChecksum::add(const char *data, std::size_t length)
{
    m_length += length;
    std::size_t done = 0;
    if (m_pendingCount > 0) {
        // Completes the unfinished word first.
        done = std::min(length, sizeof m_pending - m_pendingCount);
        std::memcpy(m_pending + m_pendingCount, data, done);
        m_pendingCount += done;
        if (m_pendingCount < sizeof m_pending) {
            return;
        }
        std::uint64_t word = 0;
        std::memcpy(&word, m_pending, sizeof word);
        addWord(word);
        m_pendingCount = 0;
    }
    while (length - done >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, data + done, sizeof word);
        addWord(word);
        done += 8;
    }
    m_pendingCount = length - done;
    std::memcpy(m_pending, data + done, m_pendingCount);
}

std::uint64_t StreamChecksum::value() const
{
    std::uint64_t tail = 0;
    std::memcpy(&tail, m_pending, m_pendingCount);
    const std::uint64_t withTail = (rotateLeft(m_state, 23) ^ tail) * kMultiplier;
    return (rotateLeft(withTail, 23) ^ m_length) * kMultiplier;
}
