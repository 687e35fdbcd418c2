// A Redis found through its sentinels: sentinels of the test's own that name a replica, a port
// where nothing listens and the master, in turn; each costs one question, and the next round
// begins with the one that was right.

#include "bridge/RedisConnection.h"
#include "bridge/RedisServer.h"
#include "engine/RelayTimes.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A sentinel that names one address for every master, counts the questions, and answers PING
// and SUBSCRIBE as a sentinel does.
class FakeSentinel
{
public:
    explicit FakeSentinel(int namedPort)
        : m_namedPort(namedPort)
    {
        // No port is given, so the system picks a free one; port() reads it back once the server
        // listens, and so two sentinels never share one.
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            // One newConnection signal may stand for several waiting sockets, so the queue is
            // drained until it returns null.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // Each connection has its own reader, kept alive by the lambda below, so a request
                // split over two reads is completed by the second.
                auto reader = std::make_shared<RedisReplyReader>(1 << 16);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, reader] {
                    const QByteArray bytes = socket->readAll();
                    QString reason;
                    reader->feed(bytes.constData(), static_cast<std::size_t>(bytes.size()), reason);
                    RedisReplyReader::Reply request;
                    // A client's command is an array of strings, a form that a reply can have too,
                    // so the reply reader parses it. One read may hold several commands: each
                    // whole one is answered in order, and an empty request ends the loop.
                    while (reader->next(request, reason) && request) {
                        socket->write(answer(request.get()));
                    }
                });
            }
        });
    }
    int port() const { return m_server.serverPort(); }
    // Counts SENTINEL commands only; PING and SUBSCRIBE leave it alone, so the tests can expect
    // exact numbers.
    int questions() const { return m_questions; }

private:
    QByteArray answer(const redisReply *request)
    {
        // A request without elements gives an empty command, which falls through to the error
        // reply.
        const QByteArray command =
            request->elements > 0 ? QByteArray(request->element[0]->str).toUpper() : QByteArray();
        if (command == "PING") {
            return "+PONG\r\n";
        }
        if (command == "SUBSCRIBE") {
            return "*3\r\n$9\r\nsubscribe\r\n$14\r\n+switch-master\r\n:1\r\n";
        }
        if (command == "SENTINEL") {
            ++m_questions;
            const QByteArray port = QByteArray::number(m_namedPort);
            // The port is sent as a string with its length in front: 6379 would go out as $4 and
            // then 6379. The master's name in the question is not looked at.
            return "*2\r\n$9\r\n127.0.0.1\r\n$" + QByteArray::number(port.size()) + "\r\n" + port +
                   "\r\n";
        }
        return "-ERR unknown command\r\n";
    }

    QTcpServer m_server;
    int m_namedPort;
    int m_questions = 0;
};

TEST(Sentinels, AReplicaOrADeadPortCostsOneQuestionEachAndTheRightOneIsAskedFirstThen)
{
    if (!RedisServer::available()) {
        GTEST_SKIP() << "redis-server is not installed";
    }
    RedisServer master;
    RedisServer replica;
    ASSERT_TRUE(master.start(false));
    // The master is started first, because the replica needs its port as an option.
    ASSERT_TRUE(replica.start(false, {QStringLiteral("--replicaof"), QStringLiteral("127.0.0.1"),
                                      QString::number(master.port())}));
    FakeSentinel namesReplica(replica.port());
    FakeSentinel namesDeadPort(loopback::freePort());
    FakeSentinel namesMaster(master.port());

    RedisUrl url;
    QString reason;
    // The right sentinel stands last, so reaching it on the first round means having asked the
    // other two.
    ASSERT_TRUE(RedisUrl::parse(QStringLiteral("redis-sentinel://127.0.0.1:%1,127.0.0.1:%2,"
                                               "127.0.0.1:%3/mymaster/k")
                                    .arg(namesReplica.port())
                                    .arg(namesDeadPort.port())
                                    .arg(namesMaster.port()),
                                url, reason))
        << reason.toStdString();
    RelayTimes times;
    RedisConnection connection(url, times);
    QStringList downs;
    QObject::connect(&connection, &RedisConnection::down,
                     [&](const QString &why) { downs << why; });
    connection.open();
    ASSERT_TRUE(waitFor([&] { return connection.isUp(); }));
    EXPECT_EQ(connection.master(), QStringLiteral("127.0.0.1:%1").arg(master.port()));
    EXPECT_EQ(namesReplica.questions(), 1);
    EXPECT_EQ(namesDeadPort.questions(), 1);
    EXPECT_EQ(namesMaster.questions(), 1);
    // The first try found a master: no outage for the nodes named in vain.
    EXPECT_TRUE(downs.isEmpty()) << downs.join(u'\n').toStdString();
    EXPECT_EQ(connection.outages(), 0);

    // Lost, it asks at once, first the sentinel that was right.
    connection.drop(QStringLiteral("gone"));
    // isUp() alone could not show that the loss had been reported; with a down recorded as well,
    // this is the connection made after it.
    ASSERT_TRUE(waitFor([&] { return !downs.isEmpty() && connection.isUp(); }));
    // One question from each round makes two. A round that began at the head of the list again
    // would have raised the other two counts as well.
    EXPECT_EQ(namesMaster.questions(), 2);
    EXPECT_EQ(namesReplica.questions(), 1);
    EXPECT_EQ(namesDeadPort.questions(), 1);
    // The same master was found again, which is not a failover.
    EXPECT_EQ(connection.failovers(), 0);
    ASSERT_EQ(downs.size(), 1);
    EXPECT_EQ(downs.front(), QStringLiteral("gone"));
}

TEST(Sentinels, EverySentinelNamingNoMasterIsOneOutageThatNamesEachAndAsksAgain)
{
    if (!RedisServer::available()) {
        GTEST_SKIP() << "redis-server is not installed";
    }
    RedisServer replica;
    // Kept in a variable because it serves three times: as the replica's master, as the address
    // the second sentinel names and in the expected message.
    const int deadPort = loopback::freePort();
    ASSERT_TRUE(replica.start(false, {QStringLiteral("--replicaof"), QStringLiteral("127.0.0.1"),
                                      QString::number(deadPort)}));
    FakeSentinel namesReplica(replica.port());
    FakeSentinel namesDeadPort(deadPort);
    RedisUrl url;
    QString reason;
    ASSERT_TRUE(RedisUrl::parse(QStringLiteral("redis-sentinel://127.0.0.1:%1,127.0.0.1:%2,"
                                               "127.0.0.1:%3/mymaster/k")
                                    .arg(namesReplica.port())
                                    .arg(namesDeadPort.port())
                                    .arg(loopback::freePort()),
                                url, reason));
    RelayTimes times;
    RedisConnection connection(url, times);
    QStringList downs;
    QObject::connect(&connection, &RedisConnection::down,
                     [&](const QString &why) { downs << why; });
    connection.open();
    // With one question a round, the third shows that two whole rounds have failed; the outage
    // count must still be 1.
    ASSERT_TRUE(waitFor([&] { return namesReplica.questions() >= 3; }));
    EXPECT_FALSE(connection.isUp());
    EXPECT_EQ(connection.outages(), 1);
    ASSERT_FALSE(downs.isEmpty());
    // A reference into the list: it holds because no events are processed below that could append
    // another reason.
    const QString &why = downs.front();
    EXPECT_TRUE(why.startsWith(QStringLiteral("cannot connect: no sentinel names a master")))
        << why.toStdString();
    // Each sentinel fails in its own way: the first names a node that answers as a replica, the
    // second a port where nothing listens, and the third cannot be reached itself, so the message
    // gives its own address.
    EXPECT_TRUE(why.contains(QStringLiteral("ROLE says slave"))) << why.toStdString();
    EXPECT_TRUE(why.contains(QStringLiteral("names 127.0.0.1:%1").arg(deadPort)))
        << why.toStdString();
    EXPECT_TRUE(why.contains(QStringLiteral("sentinel 127.0.0.1:%1").arg(url.sentinels[2].port)))
        << why.toStdString();
}

} // namespace
