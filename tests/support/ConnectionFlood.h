#pragma once

// A flood of connections from a process of its own (flood-connections), so that its descriptors
// are counted against its own limit and never against the test's.

#include "support/Waiting.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <vector>

class ConnectionFlood
{
public:
    // Opens total connections to each of ports of 127.0.0.1 in turn, wave at a time: a wave is
    // held open for a moment, then reset. The connections never send a byte.
    ConnectionFlood(const std::vector<int> &ports, int total, int wave)
    {
        QStringList list;
        for (const int port : ports) {
            list << QString::number(port);
        }
        m_process.start(QStringLiteral(TRESQUAL_FLOOD_CONNECTIONS),
                        {list.join(u','), QString::number(total), QString::number(wave)});
    }
    ~ConnectionFlood()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    ConnectionFlood(const ConnectionFlood &) = delete;
    ConnectionFlood &operator=(const ConnectionFlood &) = delete;

    // Runs the event loop until the flood is over; true when every connection could be made.
    bool finish(std::chrono::milliseconds deadline = std::chrono::seconds(120))
    {
        return waitFor([this] { return m_process.state() == QProcess::NotRunning; }, deadline) &&
               m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }

private:
    QProcess m_process; // flood-connections
};
