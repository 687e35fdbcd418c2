// The window publishes its journal to the Redis stream that PublishTo names, and records its
// runs to the folder that RecordTo names, as the service does.

#include "app/CTresqualApp.h"
#include "bridge/RedisServer.h"
#include "bridge/TestCertificates.h"
#include "recording/RecordingReader.h"
#include "settings/ProfileStore.h"
#include "support/Loopback.h"
#include "support/Peers.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace {

const QString kName = QStringLiteral("tresqual");

// Runs the window with its settings as they stand, and once it shows, clicks Start, calls
// whileRunning and closes it.
void runWindow(const std::function<void()> &whileRunning)
{
    QTimer poller;
    poller.setInterval(10);
    QObject::connect(&poller, &QTimer::timeout, [&] {
        QWidget *window = QApplication::activeModalWidget();
        if (!window || !window->isVisible()) {
            return;
        }
        poller.stop();
        window->findChild<QPushButton *>(QStringLiteral("startStop"))->click();
        whileRunning();
        window->close();
    });
    poller.start();
    EXPECT_FALSE(CTresqualApp(kName).InitInstance());
}

// Runs the window publishing to url with more settings (key, value), sends from a source, and
// gives what the stream "hall" of redis then holds.
QByteArray publishFromWindow(const RedisServer &redis, const QString &url,
                             const std::vector<std::pair<QString, QString>> &more = {})
{
    const int port = loopback::freePort();
    RelaySettings settings;
    settings.m_nServerPort = port;
    ProfileStore(kName).save(settings);
    {
        QSettings file(ProfileStore(kName).filePath(), QSettings::IniFormat);
        file.setValue(QStringLiteral("Settings/PublishTo"), url);
        for (const auto &[key, value] : more) {
            file.setValue(QStringLiteral("Settings/") + key, value);
        }
    }

    std::unique_ptr<SourcePeer> source;
    QByteArray stream;
    runWindow([&] {
        source = std::make_unique<SourcePeer>(port);
        EXPECT_TRUE(source->send("from the window"));
        waitFor(
            [&] {
                stream = redis.command({QStringLiteral("XRANGE"), QStringLiteral("hall"),
                                        QStringLiteral("-"), QStringLiteral("+")});
                return stream.contains("from the window");
            },
            std::chrono::seconds(20));
    });
    return stream;
}

TEST(WindowPublish, WhatTheSourceSendsGoesToTheStream)
{
    if (!RedisServer::available()) {
        GTEST_SKIP() << "redis-server is not installed";
    }
    RedisServer redis;
    ASSERT_TRUE(redis.start());
    const QByteArray stream = publishFromWindow(redis, redis.url(QStringLiteral("hall")));
    // The run's marker, then the chunk.
    EXPECT_TRUE(stream.contains("run\nstart")) << stream.toStdString();
    EXPECT_TRUE(stream.contains("d\nfrom the window")) << stream.toStdString();
}

// The window reads the TLS keys as the service does: its authority, and its client certificate
// where Redis asks for one.
TEST(WindowPublish, OverTlsWithTheKeysOfItsSettings)
{
    if (!RedisServer::available() || !TestCertificates::available()) {
        GTEST_SKIP() << "redis-server or openssl is not installed";
    }
    TestCertificates certificates;
    ASSERT_TRUE(certificates.make());
    RedisServer redis;
    ASSERT_TRUE(redis.start(false, certificates.redisOptions(redis.tlsPort(), "server.crt", true)));
    const QByteArray stream =
        publishFromWindow(redis, redis.tlsUrl(QStringLiteral("hall")),
                          {{QStringLiteral("RedisCaFile"), certificates.path("ca.crt")},
                           {QStringLiteral("RedisCertFile"), certificates.path("client.crt")},
                           {QStringLiteral("RedisKeyFile"), certificates.path("client.key")}});
    EXPECT_TRUE(stream.contains("d\nfrom the window")) << stream.toStdString();
}

TEST(WindowRecord, EachRunGoesToAFileOfItsOwn)
{
    QTemporaryDir folder;
    const int port = loopback::freePort();
    RelaySettings settings;
    settings.m_nServerPort = port;
    ProfileStore(kName).save(settings);
    {
        QSettings file(ProfileStore(kName).filePath(), QSettings::IniFormat);
        file.setValue(QStringLiteral("Settings/RecordTo"), folder.path());
    }

    runWindow([&] {
        SourcePeer source(port);
        EXPECT_TRUE(source.send("from the window"));
        EXPECT_TRUE(waitFor([&] { return !QDir(folder.path()).isEmpty(); }));
    });

    // The window's close ended the run: its file is whole.
    const QStringList files = QDir(folder.path()).entryList({QStringLiteral("*.tqrec")});
    ASSERT_EQ(files.size(), 1);
    QString error;
    std::optional<RecordingReader> reader =
        RecordingReader::open(folder.filePath(files.front()), error);
    ASSERT_TRUE(reader) << error.toStdString();
    QByteArray recorded;
    RecordingReader::Step step;
    while ((step = reader->next()).kind == RecordingReader::StepKind::Chunk ||
           step.kind == RecordingReader::StepKind::End) {
        recorded += step.payload.toByteArray();
    }
    EXPECT_EQ(step.kind, RecordingReader::StepKind::FileEnd) << step.problem.toStdString();
    EXPECT_TRUE(step.endedNormally);
    EXPECT_EQ(recorded, QByteArray("from the window"));
}

} // namespace
