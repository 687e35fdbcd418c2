// The follower link in TLS: certificates made by the test (an authority, the active's and the
// standby's, and another authority's), an active and a standby on the test's thread.

#include "bridge/TestCertificates.h"
#include "net/FollowerProtocol.h"
#include "net/SocketOps.h"
#include "standby/FollowPair.h"
#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/TestEngine.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <QSslSocket>
#include <QStringList>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The active's run holds its first bytes; the pair has certificates.
class FollowerTls : public FollowPairTest
{
protected:
    void SetUp() override
    {
        if (!TestCertificates::available()) {
            GTEST_SKIP() << "no openssl command to make certificates with";
        }
        ASSERT_TRUE(certificates.make());
        journalLimitMiB = 1; // a standby that does not read is cut soon
        FollowPairTest::SetUp();
        feed("score 21:19, set 3");
    }

    // The files of a relay: its certificate and key, trusting ca.crt.
    RedisTls tlsOf(const char *certificate, const char *key, const QString &serverName = {})
    {
        RedisTls tls;
        tls.caFile = certificates.path("ca.crt");
        tls.certFile = certificates.path(certificate);
        tls.keyFile = certificates.path(key);
        tls.serverName = serverName;
        EXPECT_FALSE(tls.load().has_value());
        return tls;
    }

    TestCertificates certificates;
};

TEST_F(FollowerTls, ATlsPairFollowsTheRunByteForByteAndAStandbyThatDoesNotReadIsCut)
{
    server.setTls(tlsOf("server.crt", "server.key"));
    for (unsigned i = 0; i < 300; ++i) {
        feed(patternBytes(1 + i * 13 % 4096, i));
    }
    FollowSource follow(standby, QStringLiteral("127.0.0.1"), server.port());
    follow.setTls(tlsOf("client.crt", "client.key"));
    follow.start();
    ASSERT_TRUE(waitFor([&] { return mirrored(); })) << lines.join(u'\n').toStdString();
    feed("live");
    ASSERT_TRUE(waitFor([&] { return mirrored(); }));
    EXPECT_TRUE(follow.isFollowing());
    EXPECT_EQ(server.refusedCount(), 0);

    // A TLS standby that greets and then reads nothing is cut at the journal's limit, and
    // the standby that reads goes on.
    QSslSocket stalled;
    RedisTls stalledTls = tlsOf("client.crt", "client.key");
    stalled.setSslConfiguration(stalledTls.configuration());
    stalled.setReadBufferSize(4096);
    stalled.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    stalled.connectToHostEncrypted(QStringLiteral("127.0.0.1"), static_cast<quint16>(server.port()),
                                   QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(waitFor([&] { return stalled.isEncrypted(); }));
    const std::string hello = FollowerProtocol::helloBytes({FollowerProtocol::kVersion, 0, 0});
    stalled.write(hello.data(), static_cast<qint64>(hello.size()));
    ASSERT_TRUE(waitFor([&] { return server.followers().size() == 2; }));
    const std::string chunk = patternBytes(4096);
    for (int i = 0; i < 16 * 256 && server.followers().size() == 2; ++i) {
        feed(chunk);
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(waitFor([&] { return server.followers().size() == 1; }));
    EXPECT_TRUE(lines.join(u'\n').contains(QLatin1String("more than the journal keeps")))
        << lines.join(u'\n').toStdString();
    feed("after the cut");
    EXPECT_TRUE(waitFor([&] { return mirrored(); }));
}

// One peer that must not follow, or be followed.
struct Refusal
{
    const char *name;
    const char *activeCertificate; // with its key
    const char *activeKey;
    const char *standbyCertificate; // nullptr: the standby speaks plain TCP
    const char *standbyKey;
    const char *serverName; // RedisServerName at the standby; empty: the host
    const char *activeLine; // in the active's log line of the refusal; empty: it logs none
    // In the standby's last failure; for a standby of plain TCP, empty when it sends nothing.
    const char *standbyWhy;
};

void PrintTo(const Refusal &refusal, std::ostream *stream)
{
    *stream << refusal.name;
}

class FollowerTlsRefusal : public FollowerTls, public ::testing::WithParamInterface<Refusal>
{
};

TEST_P(FollowerTlsRefusal, IsRefusedWithALineAndNothingReachesAJournal)
{
    const Refusal &refusal = GetParam();
    server.setTls(tlsOf(refusal.activeCertificate, refusal.activeKey));
    RelayTimes times = active.times();
    times.followerGreeting = 300ms;
    active.setTimes(times);
    if (!refusal.standbyCertificate && !*refusal.standbyWhy) {
        // A peer that connects and says nothing: the handshake's time runs out.
        UniqueFd silent = loopback::connectTo(server.port());
        ASSERT_TRUE(waitFor([&] { return server.refusedCount() == 1; }));
        EXPECT_TRUE(loopback::seesClosed(silent.get()));
    } else if (!refusal.standbyCertificate) {
        // A standby of plain TCP: it greets in clear.
        UniqueFd plain = loopback::connectTo(server.port());
        const std::string hello = FollowerProtocol::helloBytes({FollowerProtocol::kVersion, 0, 0});
        ASSERT_EQ(::send(plain.get(), hello.data(), hello.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(hello.size()));
        ASSERT_TRUE(waitFor([&] { return server.refusedCount() == 1; }));
        EXPECT_TRUE(loopback::seesClosed(plain.get()));
    } else {
        FollowSource follow(standby, QStringLiteral("127.0.0.1"), server.port());
        follow.setTls(tlsOf(refusal.standbyCertificate, refusal.standbyKey,
                            QString::fromLatin1(refusal.serverName)));
        follow.start();
        ASSERT_TRUE(waitFor([&] {
            return follow.figures().lastFailure.contains(QLatin1String(refusal.standbyWhy));
        })) << follow.figures().lastFailure.toStdString();
        if (*refusal.activeLine) {
            EXPECT_TRUE(waitFor([&] { return server.refusedCount() > 0; }));
        }
        EXPECT_EQ(standby.journal().bytes(), 0);
        EXPECT_EQ(standby.currentRun(), nullptr);
    }
    EXPECT_TRUE(server.followers().empty());
    // The end that refuses says why; the other sees a connection closed in the handshake.
    EXPECT_TRUE(*refusal.activeLine ? lines.join(u'\n').contains(QLatin1String(refusal.activeLine))
                                    : lines.isEmpty())
        << lines.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, FollowerTlsRefusal,
    ::testing::Values(
        Refusal{"PlainStandbyToATlsActive", "server.crt", "server.key", nullptr, nullptr, "",
                "refused: TLS: ", "plain"},
        Refusal{"PeerThatNeverShakesHands", "server.crt", "server.key", nullptr, nullptr, "",
                "refused: no TLS handshake within 300 ms", ""},
        Refusal{"StandbyCertificateOfAnotherAuthority", "server.crt", "server.key", "other-ca.crt",
                "other-ca.key", "",
                "the standby's certificate is not signed by a trusted authority",
                "the active relay closed the TLS link before its first frame"},
        Refusal{"ActiveCertificateOfAnotherAuthority", "other-ca.crt", "other-ca.key", "client.crt",
                "client.key", "", "",
                "the active relay's certificate is not signed by a trusted authority"},
        Refusal{"ActiveOfAnotherName", "server.crt", "server.key", "client.crt", "client.key",
                "relay-b.test", "",
                "the active relay's certificate is for redis.test, 127.0.0.1, not relay-b.test"}),
    [](const ::testing::TestParamInfo<Refusal> &param) { return param.param.name; });

} // namespace
