#include "fuzz/FuzzTargets.h"
#include "net/FollowerProtocol.h"

#include <string>

using namespace FollowerProtocol;

namespace {

// The bytes that frame stands for, written again as the active writes them.
std::string written(const Frame &frame)
{
    switch (frame.type) {
    case FrameType::Run:
        return runFrame(frame.run, frame.start, frame.offset, frame.text);
    case FrameType::Chunk:
        return chunkHeader(frame.offset, frame.size) + std::string(frame.data, frame.size);
    case FrameType::Tick:
        return tickFrame(frame.offset, frame.time);
    case FrameType::Refusal:
        return refusalFrame(frame.text);
    }
    return {};
}

} // namespace

int fuzzFollowerProtocol(const std::uint8_t *data, std::size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);

    // As a greeting: a verdict, once given, stands whatever follows; a greeting read is the
    // bytes that the standby writes for it.
    const HelloRead whole = readHello(bytes, size);
    for (std::size_t cut = 0; cut <= size && cut <= kHelloBytes + 1; ++cut) {
        const HelloRead part = readHello(bytes, cut);
        if (part.status != Status::NeedMore) {
            fuzzCheck(part.status == whole.status, "a greeting's verdict changed as bytes came");
        }
        fuzzCheck(part.status != Status::Bad || !part.why.empty(), "a refusal without a reason");
    }
    if (whole.status == Status::Done) {
        fuzzCheck(helloBytes(whole.hello) == std::string(bytes, kHelloBytes),
                  "a greeting read is not what the standby writes");
    }

    // As frames: each read is within the input, is what the active writes for it, and the
    // bytes before its end are not yet a frame.
    std::size_t at = 0;
    while (at < size) {
        const FrameRead read = readFrame(bytes + at, size - at);
        if (read.status != Status::Done) {
            fuzzCheck(read.status != Status::Unsupported, "a frame read as a greeting's verdict");
            fuzzCheck(read.status != Status::Bad || !read.why.empty(),
                      "a refusal without a reason");
            break;
        }
        fuzzCheck(read.used >= kFrameHeaderBytes && read.used <= size - at,
                  "a frame beyond the input");
        fuzzCheck(written(read.frame) == std::string(bytes + at, read.used),
                  "a frame read is not what the active writes");
        fuzzCheck(readFrame(bytes + at, read.used - 1).status == Status::NeedMore,
                  "a frame read before its last byte");
        if (read.frame.type == FrameType::Chunk) {
            fuzzCheck(read.frame.size >= 1 && read.frame.size <= kMaxChunkBytes,
                      "a chunk of a size the protocol does not carry");
        }
        at += read.used;
    }
    return 0;
}
