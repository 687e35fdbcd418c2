#pragma once

#include <QByteArray>

#include <cstdint>

// How the relays write a stream, and so what a remote takes from one. Every entry has one field,
// except a run's continuation:
// - "run" = "start" at MS-0 begins a run (a new source);
// - "run" = "continue", "after" = ID, "of" = ID at MS-0 goes on with the run that began at "of",
//   whose last entry before it is "after", in entries MS-1, MS-2... (the publisher met entries it
//   had not written above its own and carries on above them);
// - "d" = the bytes of one journal chunk, at most kLargestChunkBytes;
// - "gap" = how many bytes are missing before the next entry, which may skip IDs.
namespace StreamFormat {

// The largest chunk that the journal holds, and so the largest "d" a relay writes.
constexpr std::int64_t kLargestChunkBytes = 4096;
// A marker's or a gap's value is a word, a number or an ID: never longer than this.
constexpr std::int64_t kLargestMarkerValueBytes = 64;

inline const QByteArray kData = QByteArrayLiteral("d");
inline const QByteArray kGap = QByteArrayLiteral("gap");
inline const QByteArray kRun = QByteArrayLiteral("run");
inline const QByteArray kStart = QByteArrayLiteral("start");
inline const QByteArray kContinue = QByteArrayLiteral("continue");
inline const QByteArray kAfter = QByteArrayLiteral("after");
inline const QByteArray kOf = QByteArrayLiteral("of");

} // namespace StreamFormat
