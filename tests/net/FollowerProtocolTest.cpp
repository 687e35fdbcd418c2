/*
 * Checks the follower protocol's byte layout and its readers, working on strings in memory with no
 * socket. Greetings and frames are built by the protocol's own writers or spelled out byte by
 * byte, then handed to readHello and readFrame whole, cut short or damaged. The status tells the
 * outcomes apart: more bytes needed, done, or refused. Expected bytes written out by hand pin the
 * layout, which a round trip alone would not.
 */
#include "net/FollowerProtocol.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace FollowerProtocol;

// Takes a list because a string made from a literal would end at its first zero byte, and these
// inputs are full of them.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (const int value : values) {
        out.push_back(static_cast<char>(value));
    }
    return out;
}

TEST(FollowerProtocolTest, GreetingsAreReadAsTheyArriveAndRefusedAtTheirFirstWrongByte)
{
    const std::string hello = helloBytes(Hello{kVersion, 0x0102030405060708u, 4096});
    ASSERT_EQ(hello.size(), kHelloBytes);
    // Numbers go highest byte first: the offset 4096 is 0x1000, so its eight bytes end in 0x10, 0.
    EXPECT_EQ(hello, bytes({'T', 'Q', 'F', 'L', 1, 0, 0, 0, 1, 2, 3,    4,
                            5,   6,   7,   8,   0, 0, 0, 0, 0, 0, 0x10, 0}));

    struct Case
    {
        const char *what;
        std::string input;
        Status status;
    };
    const Case cases[] = {
        {"nothing yet", "", Status::NeedMore},
        {"part of the magic", "TQ", Status::NeedMore},
        {"a wrong first byte", "G", Status::Bad},
        {"an HTTP request", "GET / HTTP/1.1\r\n\r\n", Status::Bad},
        {"the magic alone", "TQFL", Status::NeedMore},
        {"version 2", "TQFL\x02", Status::Unsupported},
        {"version 0", bytes({'T', 'Q', 'F', 'L', 0}), Status::Unsupported},
        {"reserved bytes set", bytes({'T', 'Q', 'F', 'L', 1, 0, 7}), Status::Bad},
        {"all but the last byte", hello.substr(0, kHelloBytes - 1), Status::NeedMore},
        {"whole", hello, Status::Done},
    };
    for (const Case &c : cases) {
        const HelloRead read = readHello(c.input.data(), c.input.size());
        EXPECT_EQ(read.status, c.status) << c.what;
        // A reason comes with Bad alone; an unsupported version leaves it empty.
        EXPECT_EQ(read.why.empty(), c.status != Status::Bad) << c.what;
    }
    const HelloRead whole = readHello(hello.data(), hello.size());
    EXPECT_EQ(whole.hello, (Hello{kVersion, 0x0102030405060708u, 4096}));
    // The version is handed back even when it is not supported.
    EXPECT_EQ(readHello("TQFL\x09", 5).hello.version, 9);
}

TEST(FollowerProtocolTest, EachFrameReadsBackAsWrittenAndNeedsAllOfItsBytes)
{
    const std::string chunk = "score 3:2";
    const std::string frames[] = {
        runFrame(0xABCDu, 1767225600000, 12, "10.0.0.9:40000"),
        chunkHeader(12, chunk.size()) + chunk,
        tickFrame(21, 1767225601000),
        refusalFrame("offset beyond the run"),
    };
    // The length counts what follows the five header bytes: 8 for the offset and 9 for the text
    // make 17.
    EXPECT_EQ(frames[1].substr(0, kFrameHeaderBytes + 8),
              bytes({2, 0, 0, 0, 17, 0, 0, 0, 0, 0, 0, 0, 12}));
    for (const std::string &frame : frames) {
        // Each proper prefix, the empty one included, must ask for more and not be taken for a bad
        // frame.
        for (std::size_t cut = 0; cut < frame.size(); ++cut) {
            EXPECT_EQ(readFrame(frame.data(), cut).status, Status::NeedMore) << cut;
        }
        // With a second frame right behind, used must stop at the end of the first, or a caller
        // would skip into the next.
        const std::string twice = frame + frame;
        const FrameRead read = readFrame(twice.data(), twice.size());
        ASSERT_EQ(read.status, Status::Done);
        EXPECT_EQ(read.used, frame.size());
    }
    const FrameRead run = readFrame(frames[0].data(), frames[0].size());
    EXPECT_EQ(run.frame.type, FrameType::Run);
    EXPECT_EQ(run.frame.run, 0xABCDu);
    EXPECT_EQ(run.frame.start, 1767225600000);
    EXPECT_EQ(run.frame.offset, 12u);
    EXPECT_EQ(run.frame.text, "10.0.0.9:40000");
    const FrameRead data = readFrame(frames[1].data(), frames[1].size());
    EXPECT_EQ(data.frame.type, FrameType::Chunk);
    EXPECT_EQ(data.frame.offset, 12u);
    EXPECT_EQ(std::string(data.frame.data, data.frame.size), chunk);
    const FrameRead tick = readFrame(frames[2].data(), frames[2].size());
    EXPECT_EQ(tick.frame.offset, 21u);
    EXPECT_EQ(tick.frame.time, 1767225601000);
    EXPECT_EQ(readFrame(frames[3].data(), frames[3].size()).frame.text, "offset beyond the run");
}

TEST(FollowerProtocolTest, FramesOutsideTheProtocolAreRefusedFromTheirHeader)
{
    struct Case
    {
        const char *what;
        std::string input;
    };
    // Several inputs end with the header, so the refusal cannot wait for the body. The chunk
    // length 0x00010009 is 65545, 8 for the offset and 65537 of data. In the lying run, the low
    // byte of the text length goes from 3 to 2 while three letters follow.
    const Case cases[] = {
        {"type 0", bytes({0})},
        {"type 5", bytes({5, 0, 0, 0, 0})},
        {"an empty chunk", bytes({2, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"a chunk over the largest", bytes({2, 0, 1, 0, 9})},
        {"a 4 GiB chunk", bytes({2, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"a short tick", bytes({3, 0, 0, 0, 15})},
        {"a short run", bytes({1, 0, 0, 0, 25})},
        {"a long refusal", bytes({4, 0, 0, 4, 1})},
        {"a run whose source length lies",
         runFrame(1, 0, 0, "abc").replace(kFrameHeaderBytes + 25, 1, 1, '\x02')},
        {"run 0", runFrame(0, 0, 0, "")},
    };
    for (const Case &c : cases) {
        const FrameRead read = readFrame(c.input.data(), c.input.size());
        EXPECT_EQ(read.status, Status::Bad) << c.what;
        EXPECT_FALSE(read.why.empty()) << c.what;
    }
    // Texts longer than the protocol carries are cut to it.
    const std::string longRun = runFrame(1, 0, 0, std::string(5000, 's'));
    // The cut frame must still read back, so its length fields have to match the shortened text.
    EXPECT_EQ(readFrame(longRun.data(), longRun.size()).frame.text.size(), kMaxTextBytes);
}

} // namespace
