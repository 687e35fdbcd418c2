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

TEST(PairStatus, TheRoleTheStandbysAndTheFollowLinkAreShownAndScrapedClean)
{
    TestEngine engine;
    PairFigures pair;
    pair.active = false;
    pair.since = QDateTime::fromSecsSinceEpoch(1798986000, Qt::UTC);
    pair.failovers = 3;
    pair.venueAddress = QStringLiteral("10.0.0.10");
    pair.followers.push_back({QStringLiteral("10.0.0.3:40000"), 0xABCu, 900, 12, 0.25});
    pair.follow = PairFigures::Follow{QStringLiteral("10.0.0.2:8471"), true, 0xABCu, 912, 0, {}};

    const QJsonObject json = RelayStatus::json(engine, {}, nullptr, nullptr, &pair)
                                 .value(QStringLiteral("pair"))
                                 .toObject();
    EXPECT_EQ(json.value(QStringLiteral("role")).toString(), QStringLiteral("standby"));
    EXPECT_EQ(json.value(QStringLiteral("failovers")).toInt(), 3);
    EXPECT_EQ(json.value(QStringLiteral("venueAddress")).toString(), QStringLiteral("10.0.0.10"));
    const QJsonObject follower = json.value(QStringLiteral("followers")).toArray().at(0).toObject();
    EXPECT_EQ(follower.value(QStringLiteral("peer")).toString(), QStringLiteral("10.0.0.3:40000"));
    EXPECT_EQ(follower.value(QStringLiteral("lagBytes")).toInt(), 12);
    EXPECT_EQ(follower.value(QStringLiteral("run")).toString(), QStringLiteral("0000000000000abc"));
    EXPECT_TRUE(json.value(QStringLiteral("follow"))
                    .toObject()
                    .value(QStringLiteral("following"))
                    .toBool());
    EXPECT_TRUE(RelayStatus::json(engine).value(QStringLiteral("pair")).isNull());

    const QByteArray metrics = RelayStatus::metrics(engine, {}, nullptr, &pair);
    const QString text = QString::fromUtf8(metrics);
    for (const char *sample :
         {"tresqual_role{role=\"active\"} 0", "tresqual_role{role=\"standby\"} 1",
          "tresqual_failovers_total 3", "tresqual_follower_lag_bytes{peer=\"10.0.0.3:40000\"} 12",
          "tresqual_follow_connected 1"}) {
        EXPECT_TRUE(text.contains(u'\n' + QLatin1String(sample) + u'\n')) << sample;
    }
    expectPromtoolFindsClean(metrics);
}

} // namespace
