// The source's one state as the relay core keeps it from what a source tells its sink: what the
// source is and its figures at each move, and the moves it refuses.

#include "engine/RelayCore.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using State = SourceFigures::State;

TEST(SourceState, FollowsWhatTheSourceTellsAndKeepsItsLastFailure)
{
    const RelayTimes times;
    RelayCore core(1, nullptr, times);
    std::vector<bool> told;
    QObject::connect(&core, &RelayCore::sourceConnectedChanged,
                     [&](bool connected) { told.push_back(connected); });
    const SourceIdentity line{SourceIdentity::Kind::Serial, QStringLiteral("serial:/dev/ttyS0"),
                              QStringLiteral("9600,8N1")};
    SourceSink &sink = core;
    EXPECT_EQ(core.sourceFigures().state, State::Absent);

    // A line that cannot be opened is lost before it was ever there, and says what it is.
    sink.sourceFailed(line, QStringLiteral("cannot be opened"));
    EXPECT_EQ(core.sourceFigures().state, State::Lost);
    EXPECT_EQ(core.sourceFigures().peer, line.peer);
    EXPECT_EQ(core.sourceFigures().lastFailure, QStringLiteral("cannot be opened"));
    EXPECT_TRUE(core.sourceFigures().since.isValid());

    sink.sourceConnected(line);
    EXPECT_TRUE(core.isSourceConnected());
    EXPECT_EQ(core.sourceFigures().line, line.line);
    EXPECT_EQ(core.sourceFigures().lastFailure, QStringLiteral("cannot be opened"))
        << "its last failure is still to be seen";
    sink.beginRun();
    EXPECT_EQ(sink.append("score", 5, false), 5u);
    sink.forward();
    EXPECT_EQ(core.sourceFigures().bytes, 5);
    EXPECT_EQ(core.journal().bytes(), 5);

    // Told as there twice, it keeps counting from the first time.
    sink.sourceConnected(line);
    EXPECT_EQ(core.sourceFigures().bytes, 5);

    sink.sourceFailed(line, QStringLiteral("unplugged"));
    EXPECT_FALSE(core.isSourceConnected());
    EXPECT_EQ(core.sourceFigures().lastFailure, QStringLiteral("unplugged"));
    EXPECT_EQ(core.sourceFigures().bytes, 5) << "what it sent before it was lost";

    sink.sourceEnded();
    EXPECT_EQ(core.sourceFigures().state, State::Absent);
    EXPECT_TRUE(core.sourceFigures().peer.isEmpty());
    EXPECT_EQ(core.sourceFigures().lastFailure, QStringLiteral("unplugged"));
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
}

} // namespace
