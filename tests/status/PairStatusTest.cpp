// A relay of a venue pair in the status: its role, the standbys that follow it and its own link
// to the active, in the JSON and in metrics that promtool finds clean.

#include "status/RelayStatus.h"
#include "support/Promtool.h"
#include "support/TestEngine.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QProcess>

namespace {

// Fills in a standby's PairFigures by hand and checks what RelayStatus makes of them as JSON and
// as metrics, without a second relay or any network. The engine is never started and has no
// boards, so what is shown of the pair can come only from the figures passed in. The second test
// uses the same path for the scoreboard rows, then changes the role to show that the rows' source
// depends on it.
TEST(PairStatus, TheRoleTheStandbysAndTheFollowLinkAreShownAndScrapedClean)
{
    TestEngine engine;
    PairFigures pair;
    pair.active = false;
    pair.since = QDateTime::fromSecsSinceEpoch(1798986000, Qt::UTC);
    pair.failovers = 3;
    pair.venueAddress = QStringLiteral("10.0.0.10");
    // The values go by position: 0xABC is the run and 12 the lag in bytes, which both the JSON and
    // the metrics must show.
    pair.followers.push_back({QStringLiteral("10.0.0.3:40000"), 0xABCu, 900, 12, 0.25});
    // The true here is expected as "following" in the JSON and as tresqual_follow_connected 1 in
    // the metrics.
    pair.follow = PairFigures::Follow{QStringLiteral("10.0.0.2:8471"), true, 0xABCu, 912, 0, {}};

    const QJsonObject json = RelayStatus::json(engine, {}, nullptr, nullptr, &pair)
                                 .value(QStringLiteral("pair"))
                                 .toObject();
    EXPECT_EQ(json.value(QStringLiteral("role")).toString(), QStringLiteral("standby"));
    EXPECT_EQ(json.value(QStringLiteral("failovers")).toInt(), 3);
    EXPECT_EQ(json.value(QStringLiteral("venueAddress")).toString(), QStringLiteral("10.0.0.10"));
    // In Qt a missing key or index gives an undefined value that converts to an empty object, so a
    // wrong shape fails the comparisons below instead of crashing.
    const QJsonObject follower = json.value(QStringLiteral("followers")).toArray().at(0).toObject();
    EXPECT_EQ(follower.value(QStringLiteral("peer")).toString(), QStringLiteral("10.0.0.3:40000"));
    EXPECT_EQ(follower.value(QStringLiteral("lagBytes")).toInt(), 12);
    // The run is text, padded to sixteen hex digits: 0xABC becomes thirteen zeros and "abc". A
    // JSON number read as a double would be exact only up to 2^53.
    EXPECT_EQ(follower.value(QStringLiteral("run")).toString(), QStringLiteral("0000000000000abc"));
    EXPECT_TRUE(json.value(QStringLiteral("follow"))
                    .toObject()
                    .value(QStringLiteral("following"))
                    .toBool());
    // Without pair figures the key must still be there, holding null: isNull() is false for the
    // undefined value that a missing key gives.
    EXPECT_TRUE(RelayStatus::json(engine).value(QStringLiteral("pair")).isNull());

    const QByteArray metrics = RelayStatus::metrics(engine, {}, nullptr, &pair);
    const QString text = QString::fromUtf8(metrics);
    // Both roles have a sample, 1 for the current one and 0 for the other.
    for (const char *sample :
         {"tresqual_role{role=\"active\"} 0", "tresqual_role{role=\"standby\"} 1",
          "tresqual_failovers_total 3", "tresqual_follower_lag_bytes{peer=\"10.0.0.3:40000\"} 12",
          "tresqual_follow_connected 1"}) {
        EXPECT_TRUE(text.contains(u'\n' + QLatin1String(sample) + u'\n')) << sample;
    }
    expectPromtoolFindsClean(metrics);
}

// A standby links none of its boards, yet each has its row, "standby" since the role began.
TEST(PairStatus, AStandbysBoardsHaveRowsInTheStateStandbyLinkingNothing)
{
    TestEngine engine;
    PairFigures pair;
    pair.active = false;
    pair.since = QDateTime::fromSecsSinceEpoch(1798986000, Qt::UTC);
    pair.standbyBoards.push_back({0, {QStringLiteral("10.0.0.21"), 4001, {}, std::nullopt}});
    // Slot 1 is skipped, so a row's slot number cannot be taken from its position: the second row,
    // at index 1, must say slot 3.
    pair.standbyBoards.push_back({2, {QStringLiteral("10.0.0.23"), 4003, {}, std::nullopt}});

    const QJsonArray rows = RelayStatus::json(engine, {}, nullptr, nullptr, &pair)
                                .value(QStringLiteral("scoreboards"))
                                .toArray();
    ASSERT_EQ(rows.size(), 2);
    // Each tuple holds the row's index, the slot counted from 1, and the place, which joins
    // address and port.
    for (const auto &[at, slot, place] :
         {std::tuple{0, 1, "10.0.0.21:4001"}, std::tuple{1, 3, "10.0.0.23:4003"}}) {
        const QJsonObject row = rows.at(at).toObject();
        EXPECT_EQ(row.value(QStringLiteral("slot")).toInt(), slot);
        EXPECT_EQ(row.value(QStringLiteral("place")).toString(), QLatin1String(place));
        EXPECT_EQ(row.value(QStringLiteral("state")).toString(), QStringLiteral("standby"));
        EXPECT_EQ(row.value(QStringLiteral("since")).toString(),
                  pair.since.toString(Qt::ISODateWithMs));
        EXPECT_EQ(row.value(QStringLiteral("bytesSent")).toInt(), 0);
    }

    const QByteArray metrics = RelayStatus::metrics(engine, {}, nullptr, &pair);
    const QString text = QString::fromUtf8(metrics);
    // A board has a sample for states it is not in as well, with the value 0, and a standby's
    // board does not count as up.
    for (const char *sample :
         {"tresqual_scoreboard_state{slot=\"1\",address=\"10.0.0.21:4001\",state=\"standby\"} 1",
          "tresqual_scoreboard_state{slot=\"3\",address=\"10.0.0.23:4003\",state=\"live\"} 0",
          "tresqual_scoreboard_up{slot=\"3\",address=\"10.0.0.23:4003\"} 0"}) {
        EXPECT_TRUE(text.contains(u'\n' + QLatin1String(sample) + u'\n')) << sample;
    }
    expectPromtoolFindsClean(metrics);

    // Once it is active, its boards are the engine's slots again.
    pair.active = true;
    // The two standby boards are still in the figures but no longer count; the engine has no board
    // linked, so the list is empty.
    EXPECT_TRUE(RelayStatus::json(engine, {}, nullptr, nullptr, &pair)
                    .value(QStringLiteral("scoreboards"))
                    .toArray()
                    .isEmpty());
}

} // namespace
