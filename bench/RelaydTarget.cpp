#include "RelaydTarget.h"

#include "Polling.h"
#include "support/Loopback.h"

#include <QFile>

#include <sys/socket.h>

#include <chrono>
#include <stdexcept>

namespace {

// The scoreboards listen on an address of their own on loopback.
constexpr in_addr_t kScoreboardHost = 0x7F010101; // 127.1.1.1
// Must name the same address as kScoreboardHost: the scoreboards are given the number, while the
// service reads this text from its settings file.
constexpr const char *kScoreboardAddress = "127.1.1.1";

} // namespace

bool RelaydTarget::open(Session &session, Expectation expectation, std::string &failure)
{
    const bool pull = m_boards == Boards::Pull;
    try {
        for (int i = 0; !pull && i < m_boardCount; ++i) {
            session.boards.push_back(
                std::make_unique<BenchScoreboard>(expectation, kScoreboardHost));
        }
    } catch (const std::runtime_error &error) {
        failure = error.what();
        return false;
    }
    const int port = loopback::freePort();
    const int doorPort = pull ? loopback::freePort() : 0;
    const int statusPort = loopback::freePort();
    const bool polled = m_extra == Extra::PolledMetrics;
    std::string settings = "[Settings]\nPort4ZOLT=" + std::to_string(port) + "\nStatusListen=" +
                           (polled ? "127.0.0.1:" + std::to_string(statusPort) : "") + "\n";
    if (m_extra == Extra::Recording) {
        // An older run's file goes as each new one begins: the disk holds a run or two.
        settings +=
            "RecordTo=" + m_settingsFolder.filePath(QStringLiteral("recordings")).toStdString() +
            "\nRecordLimitMiB=1\n";
    }
    if (pull) {
        // Its clients join before the source, so the whole run is theirs live.
        settings += "BoardListen=127.0.0.1:" + std::to_string(doorPort) +
                    "\nBoardAllow=127.0.0.1\nBoardLimit=" + std::to_string(m_boardCount) + "\n";
    }
    for (int i = 0; !pull && i < m_boardCount; ++i) {
        const std::string row = (i < 9 ? "0" : "") + std::to_string(i + 1);
        settings += "Address4Tablo" + row + "=" + kScoreboardAddress + "\nPort4Tablo" + row + "=" +
                    std::to_string(session.boards[std::size_t(i)]->port()) + "\n";
    }
    const QString path = m_settingsFolder.filePath(QStringLiteral("tresqual.conf"));
    QFile file(path);
    if (!m_settingsFolder.isValid() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(settings.data(), qint64(settings.size())) != qint64(settings.size())) {
        failure = "the service's settings file cannot be written";
        return false;
    }
    file.close();
    if (!m_process.start({m_program, "--config", path.toStdString()})) {
        failure = m_program + " cannot be started";
        return false;
    }
    if (pull) {
        if (!pollUntil(
                [&] { return loopback::isListening(port) && loopback::isListening(doorPort); },
                kSetUpDeadline)) {
            failure = "tresqual-relayd did not come up: " + m_process.errors();
            return false;
        }
        try {
            for (int i = 0; i < m_boardCount; ++i) {
                session.boards.push_back(std::make_unique<BenchScoreboard>(expectation, doorPort));
            }
        } catch (const std::runtime_error &error) {
            failure = error.what();
            return false;
        }
        // Its two listeners and one socket per client.
        if (!waitForSockets(2 + m_boardCount)) {
            failure = "tresqual-relayd did not accept every client";
            return false;
        }
    } else if (!waitUntilUp(session, m_boardCount, port)) {
        failure = "tresqual-relayd did not come up: " + m_process.errors();
        return false;
    }
    session.sourcePort = port;
    if (polled) {
        m_stop = false;
        m_poller = std::thread(&RelaydTarget::poll, this, statusPort);
    }
    return true;
}

void RelaydTarget::close()
{
    stopPolling();
    ExternalRelayTarget::close();
}

void RelaydTarget::stopPolling()
{
    m_stop = true;
    if (m_poller.joinable()) {
        m_poller.join();
    }
}

void RelaydTarget::poll(int port)
{
    const std::string request =
        "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    while (!m_stop) {
        {
            // Closed as soon as the answer has ended, before the pause: the service keeps its
            // end of the connection until the client closes its own.
            const std::lock_guard asking(m_requestMutex);
            const UniqueFd client = loopback::connectTo(port);
            if (client.isOpen() &&
                ::send(client.get(), request.data(), request.size(), MSG_NOSIGNAL) > 0) {
                char buffer[4096];
                while (::recv(client.get(), buffer, sizeof buffer, 0) > 0) {
                }
            }
        }
        for (int k = 0; k < 100 && !m_stop; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

bool RelaydTarget::adoptSource(std::string &failure)
{
    // The service goes on listening: the listener, a socket per scoreboard, and the source;
    // and the status page's listener, or the clients' own, when it has one. No request for the
    // metrics is made meanwhile, so that the service holds none of their connections when it is
    // counted.
    const std::lock_guard noRequest(m_requestMutex);
    if (!waitForSockets(2 + m_boardCount +
                        (m_extra == Extra::PolledMetrics || m_boards == Boards::Pull ? 1 : 0))) {
        failure = "tresqual-relayd did not accept the source";
        return false;
    }
    return true;
}
