#include "RelaydTarget.h"

#include "support/Loopback.h"

#include <QFile>

#include <stdexcept>

namespace {

constexpr int kScoreboardCount = 5;
// The service links at start only the scoreboards whose address has four non-zero parts, as
// the window ticks only their boxes: its scoreboards listen on this loopback address.
constexpr in_addr_t kScoreboardHost = 0x7F010101; // 127.1.1.1
constexpr const char *kScoreboardAddress = "127.1.1.1";

} // namespace

bool RelaydTarget::open(Session &session, Expectation expectation, std::string &failure)
{
    try {
        for (int i = 0; i < kScoreboardCount; ++i) {
            session.boards.push_back(
                std::make_unique<BenchScoreboard>(expectation, kScoreboardHost));
        }
    } catch (const std::runtime_error &error) {
        failure = error.what();
        return false;
    }
    const int port = loopback::freePort();
    std::string settings = "[Settings]\nPort4ZOLT=" + std::to_string(port) + "\n";
    for (int i = 0; i < kScoreboardCount; ++i) {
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
    if (!waitUntilUp(session, kScoreboardCount, port)) {
        failure = "tresqual-relayd did not come up: " + m_process.errors();
        return false;
    }
    session.sourcePort = port;
    return true;
}

bool RelaydTarget::adoptSource(std::string &failure)
{
    // The service goes on listening: the listener, a socket per scoreboard, and the source.
    if (!waitForSockets(2 + kScoreboardCount)) {
        failure = "tresqual-relayd did not accept the source";
        return false;
    }
    return true;
}
