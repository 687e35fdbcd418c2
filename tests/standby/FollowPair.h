#pragma once

// An active relay with its follower port, and a standby that follows it, both on the test's
// thread: what the tests of the standby's side share.

#include "standby/FollowSource.h"
#include "standby/FollowerServer.h"
#include "support/TestEngine.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <chrono>
#include <string>
#include <vector>

// The chunks that a journal holds, oldest first, each as it was appended.
inline std::vector<std::string> chunksOf(const PacketJournal &journal)
{
    std::vector<std::string> chunks;
    JournalCursor cursor = journal.cursorForNewReader();
    iovec slice;
    while (cursor.gather(&slice, 1) > 0) {
        chunks.emplace_back(static_cast<const char *>(slice.iov_base), slice.iov_len);
        cursor.advance(slice.iov_len);
    }
    return chunks;
}

// The active's run has begun, from a TCP source, with nothing in it yet.
class FollowPairTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (TestEngine *engine : {&active, &standby}) {
            RelayTimes times = engine->times();
            times.followRetry = std::chrono::milliseconds(50);
            times.followSilence = std::chrono::milliseconds(1000);
            engine->setTimes(times);
            RelayConfig config;
            config.journalLimitMiB = journalLimitMiB;
            config.source =
                engine == &active ? SourceIdentity::Kind::Stream : SourceIdentity::Kind::Follow;
            QString error;
            ASSERT_TRUE(engine->Apply(config, error)) << error.toStdString();
        }
        std::string bad;
        AddressAllowList allow;
        ASSERT_TRUE(allow.parse("127.0.0.1", bad));
        server.setAllow(allow);
        ASSERT_TRUE(SocketAddress::parse("127.0.0.1", where));
        QString error;
        ASSERT_TRUE(server.listen(where, error)) << error.toStdString();
        where.setPort(server.port());
        QObject::connect(&server, &FollowerServer::reported,
                         [this](QtMsgType, const QString &line) { lines << line; });
        active.sourceSink().sourceConnected(
            SourceIdentity{SourceIdentity::Kind::Tcp, QStringLiteral("10.0.0.9:40000")});
        active.sourceSink().beginRun();
    }

    void feed(const std::string &bytes)
    {
        active.sourceSink().append(bytes.data(), bytes.size(), false);
        active.sourceSink().forward();
    }

    bool mirrored()
    {
        return chunksOf(standby.journal()) == chunksOf(active.journal()) && standby.currentRun() &&
               standby.currentRun()->identity == active.currentRun()->identity;
    }

    std::int64_t journalLimitMiB = RelayConfig{}.journalLimitMiB; // both relays' journals
    TestEngine active;
    TestEngine standby;
    FollowerServer server{active};
    SocketAddress where;
    QStringList lines;
};
