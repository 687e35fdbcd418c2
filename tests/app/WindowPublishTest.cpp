// The window publishes its journal to the Redis stream that PublishTo names, and records its
// runs to the folder that RecordTo names, as the service does.

#include "app/CTresqualApp.h"
#include "bridge/RedisServer.h"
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

TEST(WindowPublish, WhatTheSourceSendsGoesToTheStream)
{
    if (!RedisServer::available()) {
        GTEST_SKIP() << "redis-server is not installed";
    }
    RedisServer redis;
    ASSERT_TRUE(redis.start());
    const int port = loopback::freePort();
    RelaySettings settings;
    settings.m_nServerPort = port;
    ProfileStore(kName).save(settings);
    {
        QSettings file(ProfileStore(kName).filePath(), QSettings::IniFormat);
        file.setValue(QStringLiteral("Settings/PublishTo"), redis.url(QStringLiteral("hall")));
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
    source.reset();

    // The run's marker, then the chunk.
    EXPECT_TRUE(stream.contains("run\nstart")) << stream.toStdString();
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
