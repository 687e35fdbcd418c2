/*
 * Computes CRC32C with the SSE4.2 instruction on x86-64 processors that have it, and with a table
 * of 256 entries elsewhere. Both routines work on the raw register, and extend() inverts it on the
 * way in and out. Both must give the same result for the same bytes, as a recording may be read on
 * another machine.
 */
#include "recording/Crc32c.h"

#include <array>
#include <cstring>

namespace Crc32c {

namespace {

constexpr std::uint32_t kPolynomial = 0x82f63b78; // reversed

constexpr std::array<std::uint32_t, 256> makeTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit) {
            // One step for each bit of the index, lowest bit first, as the reversed polynomial
            // needs.
            crc = (crc & 1) ? (crc >> 1) ^ kPolynomial : crc >> 1;
        }
        table[i] = crc;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kTable = makeTable();

std::uint32_t bytewise(std::uint32_t crc, const unsigned char *bytes, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        crc = kTable[(crc ^ bytes[i]) & 0xff] ^ (crc >> 8);
    }
    return crc;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) std::uint32_t
hardware(std::uint32_t crc, const unsigned char *bytes, std::size_t size)
{
    std::uint64_t wide = crc;
    // Whole words first, then the rest byte by byte: 20 bytes take two words and four single
    // bytes.
    for (; size >= 8; size -= 8, bytes += 8) {
        std::uint64_t word = 0;
        // memcpy because the data may lie at any alignment.
        std::memcpy(&word, bytes, 8);
        wide = __builtin_ia32_crc32di(wide, word);
    }
    auto narrow = static_cast<std::uint32_t>(wide);
    for (; size > 0; --size, ++bytes) {
        narrow = __builtin_ia32_crc32qi(narrow, *bytes);
    }
    return narrow;
}

bool hasHardware()
{
    // Found out once, at the first call, and kept.
    static const bool has = [] {
        __builtin_cpu_init(); // may run before the runtime's own initialisation
        return __builtin_cpu_supports("sse4.2") != 0;
    }();
    return has;
}
#endif

} // namespace

std::uint32_t extend(std::uint32_t crc, const void *data, std::size_t size)
{
    const auto *bytes = static_cast<const unsigned char *>(data);
    // Undoes the inversion that ended the previous call, so that two calls over two halves give
    // the CRC of the whole.
    crc = ~crc;
#if defined(__x86_64__)
    crc = hasHardware() ? hardware(crc, bytes, size) : bytewise(crc, bytes, size);
#else
    crc = bytewise(crc, bytes, size);
#endif
    return ~crc;
}

} // namespace Crc32c
