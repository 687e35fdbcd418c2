#pragma once

#include <cstddef>
#include <cstdint>

// The bytes that the bench's sources send: a pattern fixed by each byte's offset in the
// stream, so that a lost, doubled or misplaced byte changes what a scoreboard sees.

// Fills length bytes of buffer with the stream's bytes from offset on.
void fillPayload(char *buffer, std::size_t length, std::uint64_t offset);

// Size of one stamped message of the latency run.
constexpr std::size_t kStampedMessageSize = 64;

// Writes one stamped message for stream offset: the send time (nowNs, 8 bytes in host order)
// followed by the pattern.
void fillStampedMessage(char *message, std::uint64_t offset, std::int64_t sentAtNs);
// The send time carried by a stamped message.
std::int64_t stampOf(const char *message);
