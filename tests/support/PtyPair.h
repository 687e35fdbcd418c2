#pragma once

#include "net/UniqueFd.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <string>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

// Two pseudo-terminals joined by socat, standing for a serial line with a board (or a console)
// at its far end: the relay opens boardEnd() as its device, the test reads what it sent, and
// writes what a console sends, at testEnd(). The pair
// can be removed and made again at the same paths, as an adapter pulled and plugged in again.
class PtyPair
{
public:
    PtyPair() { make(); }
    ~PtyPair() { remove(); }
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    QString boardEnd() const { return m_folder.filePath(QStringLiteral("board")); }
    QString testEnd() const { return m_folder.filePath(QStringLiteral("test")); }

    // Makes the pair and opens the test's end; both paths exist once it returns true.
    bool make()
    {
        m_socat.start(QStringLiteral("socat"),
                      {QStringLiteral("pty,raw,echo=0,link=") + boardEnd(),
                       QStringLiteral("pty,raw,echo=0,link=") + testEnd()});
        if (!m_socat.waitForStarted(10000)) {
            return false;
        }
        for (int i = 0;
             i < 1000 && !(QFileInfo::exists(boardEnd()) && QFileInfo::exists(testEnd())); ++i) {
            ::usleep(10000);
        }
        m_reader.reset(
            ::open(QFile::encodeName(testEnd()).constData(), O_RDWR | O_NONBLOCK | O_NOCTTY));
        return m_reader.get() >= 0;
    }

    // Ends socat: both terminals and their paths go, as an adapter that is pulled.
    void remove()
    {
        m_reader.reset();
        if (m_socat.state() != QProcess::NotRunning) {
            m_socat.terminate();
            m_socat.waitForFinished(10000);
        }
    }

    // Reads what has arrived at the test's end into received(), at most limit bytes in all.
    void poll(std::size_t limit = std::string::npos)
    {
        char buffer[4096];
        while (m_received.size() < limit) {
            const std::size_t most = std::min(sizeof buffer, limit - m_received.size());
            const ssize_t got = ::read(m_reader.get(), buffer, most);
            if (got <= 0) {
                return;
            }
            m_received.append(buffer, static_cast<std::size_t>(got));
        }
    }
    // Writes data at the test's end, as a console on the line would send it.
    bool write(const std::string &data)
    {
        const ssize_t written = ::write(m_reader.get(), data.data(), data.size());
        return written == static_cast<ssize_t>(data.size());
    }
    const std::string &received() const { return m_received; }
    void clearReceived() { m_received.clear(); }

private:
    QTemporaryDir m_folder;
    QProcess m_socat;
    UniqueFd m_reader; // the test's end, non-blocking, read and written
    std::string m_received;
};
