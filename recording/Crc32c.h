#pragma once

#include <cstddef>
#include <cstdint>

// CRC32C (Castagnoli), as iSCSI and ext4 use it: the checksum of a recording's header and
// records. With the processor's own instruction where it has one.
namespace Crc32c {

// The CRC of size bytes at data, going on from crc (0 for a first call).
std::uint32_t extend(std::uint32_t crc, const void *data, std::size_t size);

} // namespace Crc32c
