#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What an active relay and a standby that follows it say to each other, over one TCP connection
// (tresqual-relayd(8) gives it byte for byte). The standby greets first: the version it speaks,
// the run it holds and how many of that run's bytes it has. The active answers with frames: the
// run's identity and the offset in it from which it sends, then every chunk of the journal with
// its offset, and once a second a tick with where the run ends at the active. A refusal frame
// says why the active closes. Every number is big-endian. The readers are pure functions of the
// bytes that have come so far, so that a connection reads them as they arrive. Plain data; any
// thread.
namespace FollowerProtocol {

constexpr std::uint8_t kVersion = 1;
// The greeting's first four bytes: "TQFL".
constexpr char kMagic[4] = {'T', 'Q', 'F', 'L'};
constexpr std::size_t kHelloBytes = 24;
// A frame's type (1 byte) and its payload's length (4 bytes).
constexpr std::size_t kFrameHeaderBytes = 5;
// The most a chunk frame carries: a chunk's offset and up to this many of its bytes.
constexpr std::size_t kMaxChunkBytes = 65536;
constexpr std::size_t kMaxPayloadBytes = 8 + kMaxChunkBytes;
// A run's source, and a refusal's reason, as text of at most this many bytes.
constexpr std::size_t kMaxTextBytes = 1024;

// How far a reader got with the bytes it was given.
enum class Status {
    NeedMore,    // what came is right so far; more bytes are needed
    Done,        // one greeting or one frame was read
    Unsupported, // a greeting of another version (its version is in hello.version)
    Bad,         // not the protocol: the connection is to be closed
};

// What a standby says first.
struct Hello
{
    std::uint8_t version = kVersion;
    std::uint64_t run = 0;    // the run it holds; 0 for none
    std::uint64_t offset = 0; // the bytes of that run it holds
    bool operator==(const Hello &) const = default;
};

struct HelloRead
{
    Status status = Status::NeedMore;
    Hello hello;
    std::string why; // Bad: what is wrong, for the log
};

enum class FrameType : std::uint8_t {
    Run = 1,     // the run that the chunks after it belong to, and the offset they start at
    Chunk = 2,   // one chunk of the journal at its offset in the run
    Tick = 3,    // where the run ends at the active, and the active's clock
    Refusal = 4, // why the active closes the connection
};

struct Frame
{
    FrameType type = FrameType::Tick;
    std::uint64_t run = 0;      // Run: the run's id, never 0
    std::int64_t start = 0;     // Run: when it began, ms since 1970 (UTC)
    std::uint64_t offset = 0;   // Run: where its chunks start; Chunk: the chunk's; Tick: the end
    std::int64_t time = 0;      // Tick: the active's clock, ms since 1970 (UTC)
    std::string text;           // Run: its source; Refusal: the reason
    const char *data = nullptr; // Chunk: its bytes, within the reader's input
    std::size_t size = 0;       // Chunk: how many, 1 to kMaxChunkBytes
};

struct FrameRead
{
    Status status = Status::NeedMore;
    std::size_t used = 0; // Done: the frame's bytes, header included
    Frame frame;
    std::string why; // Bad: what is wrong, for the log
};

// Reads a greeting from the first size bytes of what came. A wrong byte of the magic is Bad at
// once, whatever follows; another version is Unsupported as soon as its byte is there, since
// the rest of its greeting is that version's.
HelloRead readHello(const char *data, std::size_t size);
// Reads one frame from the first size bytes of what came; a frame longer than the protocol
// allows is Bad as soon as its header is there.
FrameRead readFrame(const char *data, std::size_t size);

std::string helloBytes(const Hello &hello);
std::string runFrame(std::uint64_t run, std::int64_t start, std::uint64_t offset,
                     const std::string &source);
// A chunk frame's header and offset, which its size bytes follow.
std::string chunkHeader(std::uint64_t offset, std::size_t size);
std::string tickFrame(std::uint64_t end, std::int64_t time);
std::string refusalFrame(const std::string &reason);

} // namespace FollowerProtocol
