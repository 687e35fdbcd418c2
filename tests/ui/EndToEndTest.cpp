// The whole road of the bytes with peers that nobody here wrote: socat as the source and as
// two of the scoreboards, the real window in between, driven through Start and its boxes.

#include "support/RelayFixture.h"
#include "support/Loopback.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// A file that cannot be opened reads as empty, which then fails the comparison with the bytes
// sent.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

TEST_F(RelayTest, SocatSourceReachesSocatAndOwnScoreboards)
{
    QTemporaryDir folder;
    const std::string bytes = patternBytes(8u * 1024 * 1024, 11);
    const QString input = folder.filePath(QStringLiteral("input"));
    {
        // The block closes the file at its end, which flushes the buffered bytes before socat
        // opens it.
        QFile file(input);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }

    // Declared after folder and so destroyed before it: a process that still runs is killed before
    // the directory with its output is removed.
    QProcess socatBoards[2];
    QString outputs[2];
    for (int k = 0; k < 2; ++k) {
        const int port = loopback::freePort();
        outputs[k] = folder.filePath(QStringLiteral("scoreboard%1").arg(k));
        // With -u socat copies one way, from the socket to the file. Without fork it serves one
        // connection and then exits, which the wait for NotRunning below depends on.
        socatBoards[k].start(QStringLiteral("socat"),
                             {QStringLiteral("-u"),
                              QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(port),
                              QStringLiteral("OPEN:%1,creat,trunc").arg(outputs[k])});
        ASSERT_TRUE(socatBoards[k].waitForStarted());
        // A started process may not have opened its port yet, and Start should find it listening.
        ASSERT_TRUE(waitFor([port] { return loopback::isListening(port); }));
        dialog.m_ipClient[k]->setAddress(0x7F000001);
        dialog.m_editClientPort[k]->setText(QString::number(port));
        dialog.m_chkConnect[k]->setChecked(true);
    }
    ScoreboardPeer own;
    configureScoreboard(4, own);
    start();
    // The source is started only after these links are live, as each scoreboard is expected to
    // receive the bytes from the very first.
    for (int i : {0, 1, 4}) {
        EXPECT_TRUE(waitForLive(i)) << "scoreboard " << i + 1;
    }

    QProcess socatSource;
    socatSource.start(QStringLiteral("socat"),
                      {QStringLiteral("-u"), QStringLiteral("OPEN:%1").arg(input),
                       QStringLiteral("TCP:127.0.0.1:%1").arg(serverPort())});
    // The source's end stops the server, and so closes the scoreboards' connections.
    const BoxSeen box = answerNextBox(std::chrono::seconds(60));
    EXPECT_EQ(box.text, QStringLiteral("ZOLT stopped !!!"));
    EXPECT_TRUE(waitFor([&] { return socatSource.state() == QProcess::NotRunning; }));
    EXPECT_EQ(socatSource.exitCode(), 0);
    EXPECT_EQ(dialog.engine().journalBytes(), static_cast<std::int64_t>(bytes.size()));

    for (auto &board : socatBoards) {
        // The output file is complete only once its socat has exited.
        EXPECT_TRUE(waitFor([&board] { return board.state() == QProcess::NotRunning; }));
    }
    for (const QString &output : outputs) {
        // Compared inside EXPECT_TRUE, so that a mismatch does not print megabytes of data.
        EXPECT_TRUE(readFile(output) == QByteArray::fromStdString(bytes)) << output.toStdString();
    }
    EXPECT_TRUE(waitFor([&] { return own.receivedSize() == bytes.size(); }));
    EXPECT_TRUE(own.received() == bytes);
}

} // namespace
