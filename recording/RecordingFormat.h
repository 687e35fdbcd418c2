#pragma once

#include <array>
#include <cstdint>

// The layout of a recording: one file per run of the relay's source, as it was received, with
// the time each chunk arrived. Every integer is little-endian.
//
// The header:
//   0   8 bytes  kMagic
//   8   u16      format version (kVersion)
//   10  u16      flags, 0
//   12  i64      the run's start, microseconds since 1970-01-01 UTC
//   20  u16 S    then S bytes: the source, UTF-8 ("a.b.c.d:port", or the stream it came from)
//       u16 V    then V bytes: the recording relay's version, UTF-8
//       u32      CRC32C of every header byte before it
// Records follow, each kRecordHeadBytes and a payload:
//   0   4 bytes  kRecordMarker, to find the next record after a damaged one
//   4   u8       type: kChunk or kEnd
//   5   u32 L    the payload's length, at most kMostPayloadBytes
//   9   i64      microseconds since the run's start at which the chunk arrived
//   17  u32      CRC32C of bytes 4 to 16 of the record, then of its payload
//   21  L bytes  the payload: the chunk's bytes; for kEnd, a u64 of every chunk byte of the run
// A run that ended normally ends with a kEnd record and nothing after it. A file cut short (a
// crash, a power loss) ends with whole records, or with one torn record after them.
namespace RecordingFormat {

constexpr std::array<unsigned char, 8> kMagic{'T', 'Q', 'R', 'E', 'C', '\r', '\n', 0x1a};
constexpr std::uint16_t kVersion = 1;
constexpr int kHeaderFixedBytes = 20; // magic to start
constexpr int kMostTextBytes = 1024;  // of the source and of the version
constexpr std::array<unsigned char, 4> kRecordMarker{0xd4, 'Q', 'R', 0xa5};
constexpr int kRecordHeadBytes = 21;
constexpr std::uint32_t kMostPayloadBytes = 1024 * 1024;

enum RecordType : std::uint8_t {
    kChunk = 1,
    kEnd = 2,
};

} // namespace RecordingFormat
