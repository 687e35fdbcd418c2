/*
 * Turns the bytes of the follower connection into greetings and frames, and back again. Both
 * readers keep no state: the caller passes everything unread from its first byte, calls again with
 * more after NeedMore, and after a frame's Done drops the used bytes before the next call. Each
 * check runs as soon as its bytes are there, so a wrong peer is found without waiting for a full
 * message. The writers build on header() and writeNumber(), whose layout the readers mirror.
 */
#include "net/FollowerProtocol.h"

#include <algorithm>
#include <cstring>

namespace FollowerProtocol {

namespace {

std::uint64_t readNumber(const char *data, std::size_t bytes)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        // The cast stops a byte of 0x80 or more from being sign-extended over the higher bits.
        // Bytes 01 02 give 0x0102, 258.
        value = (value << 8) | static_cast<unsigned char>(data[i]);
    }
    return value;
}

void writeNumber(std::string &out, std::uint64_t value, std::size_t bytes)
{
    for (std::size_t i = bytes; i-- > 0;) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

std::string header(FrameType type, std::size_t payload)
{
    std::string out;
    out.push_back(static_cast<char>(type));
    writeNumber(out, payload, 4);
    return out;
}

FrameRead bad(const std::string &why)
{
    FrameRead read;
    read.status = Status::Bad;
    read.why = why;
    return read;
}

std::string clipped(const std::string &text)
{
    // Keeps the writers within the length that readFrame() accepts, and a run's text size within
    // its 2-byte field.
    return text.substr(0, kMaxTextBytes);
}

} // namespace

HelloRead readHello(const char *data, std::size_t size)
{
    HelloRead read;
    // Compares only what has come, so a correct beginning of the magic stays NeedMore while one
    // wrong byte is Bad.
    const std::size_t magic = std::min(size, sizeof kMagic);
    if (std::memcmp(data, kMagic, magic) != 0) {
        read.status = Status::Bad;
        read.why = "not a follower's greeting";
        return read;
    }
    if (size <= sizeof kMagic) {
        return read;
    }
    read.hello.version = static_cast<std::uint8_t>(data[4]);
    if (read.hello.version != kVersion) {
        read.status = Status::Unsupported;
        return read;
    }
    // Bytes 5 to 7 are kept for later versions; this one writes them as 0.
    for (std::size_t i = 5; i < std::min<std::size_t>(size, 8); ++i) {
        if (data[i] != 0) {
            read.status = Status::Bad;
            read.why = "reserved bytes of the greeting are not 0";
            return read;
        }
    }
    if (size < kHelloBytes) {
        return read;
    }
    read.hello.run = readNumber(data + 8, 8);
    read.hello.offset = readNumber(data + 16, 8);
    read.status = Status::Done;
    return read;
}

FrameRead readFrame(const char *data, std::size_t size)
{
    FrameRead read;
    if (size < kFrameHeaderBytes) {
        // The type is judged before the length is there. With no bytes at all, 1 stands in as a
        // valid type, so the result is NeedMore.
        const auto first = size > 0 ? static_cast<unsigned char>(data[0]) : 1;
        if (first < 1 || first > 4) {
            return bad("unknown frame type " + std::to_string(first));
        }
        return read;
    }
    const auto type = static_cast<unsigned char>(data[0]);
    const std::uint64_t length = readNumber(data + 1, 4);
    const char *payload = data + kFrameHeaderBytes;
    switch (type) {
    case static_cast<unsigned char>(FrameType::Run):
        // 26 is the fixed part: run, start and offset at 8 bytes each, then the text's 2-byte
        // size.
        if (length < 26 || length > 26 + kMaxTextBytes) {
            return bad("a run frame of " + std::to_string(length) + " bytes");
        }
        break;
    case static_cast<unsigned char>(FrameType::Chunk):
        // 8 bytes of offset and at least one byte of data, so an empty chunk is refused.
        if (length < 9 || length > kMaxPayloadBytes) {
            return bad("a chunk frame of " + std::to_string(length) + " bytes");
        }
        break;
    case static_cast<unsigned char>(FrameType::Tick):
        if (length != 16) {
            return bad("a tick frame of " + std::to_string(length) + " bytes");
        }
        break;
    case static_cast<unsigned char>(FrameType::Refusal):
        if (length > kMaxTextBytes) {
            return bad("a refusal frame of " + std::to_string(length) + " bytes");
        }
        break;
    default:
        return bad("unknown frame type " + std::to_string(type));
    }
    // The length has passed its limit by now, so a caller never has to gather more than one
    // largest frame. The subtraction cannot wrap, since a whole header is there.
    if (size - kFrameHeaderBytes < length) {
        return read;
    }
    Frame &frame = read.frame;
    frame.type = static_cast<FrameType>(type);
    switch (frame.type) {
    case FrameType::Run: {
        frame.run = readNumber(payload, 8);
        frame.start = static_cast<std::int64_t>(readNumber(payload + 8, 8));
        frame.offset = readNumber(payload + 16, 8);
        const std::uint64_t textBytes = readNumber(payload + 24, 2);
        // The text's size is told twice, and both must agree: a frame of 30 bytes has to name a
        // text of 4.
        if (textBytes != length - 26) {
            return bad("a run frame whose source is " + std::to_string(textBytes) +
                       " bytes in a frame of " + std::to_string(length));
        }
        if (frame.run == 0) {
            return bad("a run frame for run 0");
        }
        frame.text.assign(payload + 26, textBytes);
        break;
    }
    case FrameType::Chunk:
        frame.offset = readNumber(payload, 8);
        // Points into the caller's buffer without a copy, so the frame's data must be used before
        // those bytes are moved or freed.
        frame.data = payload + 8;
        frame.size = length - 8;
        break;
    case FrameType::Tick:
        frame.offset = readNumber(payload, 8);
        frame.time = static_cast<std::int64_t>(readNumber(payload + 8, 8));
        break;
    case FrameType::Refusal:
        frame.text.assign(payload, length);
        break;
    }
    read.status = Status::Done;
    // A chunk of 100 bytes has length 108 and uses 113.
    read.used = kFrameHeaderBytes + length;
    return read;
}

std::string helloBytes(const Hello &hello)
{
    // kMagic has no terminating zero, so its size must be given.
    std::string out(kMagic, sizeof kMagic);
    out.push_back(static_cast<char>(hello.version));
    out.append(3, '\0');
    writeNumber(out, hello.run, 8);
    writeNumber(out, hello.offset, 8);
    return out;
}

std::string runFrame(std::uint64_t run, std::int64_t start, std::uint64_t offset,
                     const std::string &source)
{
    const std::string text = clipped(source);
    std::string out = header(FrameType::Run, 26 + text.size());
    writeNumber(out, run, 8);
    writeNumber(out, static_cast<std::uint64_t>(start), 8);
    writeNumber(out, offset, 8);
    writeNumber(out, text.size(), 2);
    return out + text;
}

std::string chunkHeader(std::uint64_t offset, std::size_t size)
{
    // The length counts bytes that are not in the returned string: for a size of 100 it says 108,
    // and 13 bytes are returned. The caller must send exactly size bytes next, or the reader loses
    // its place in the stream.
    std::string out = header(FrameType::Chunk, 8 + size);
    writeNumber(out, offset, 8);
    return out;
}

std::string tickFrame(std::uint64_t end, std::int64_t time)
{
    std::string out = header(FrameType::Tick, 16);
    writeNumber(out, end, 8);
    writeNumber(out, static_cast<std::uint64_t>(time), 8);
    return out;
}

std::string refusalFrame(const std::string &reason)
{
    const std::string text = clipped(reason);
    return header(FrameType::Refusal, text.size()) + text;
}

} // namespace FollowerProtocol
