/*
 * Turns what the relay engine signals into one log line per event, and offers static calls for
 * events that come from elsewhere in the program. The constructor connects each signal either to a
 * lambda that formats its arguments or to a method that needs more: the listening port, the
 * remembered peer of the source, or the kind of a failure. Every line goes out through logEvent,
 * and failure texts pass through oneLine first.
 */
#include "app/EventLog.h"

Q_LOGGING_CATEGORY(lcEvents, "tresqual.events", QtInfoMsg)

namespace {

void logEvent(const QString &line)
{
    // Without noquote() the stream would put the line in quotation marks and escape its special
    // characters.
    qCInfo(lcEvents).noquote() << line;
}

// Slots count from 0 in the engine and from 1 in the log: slot 0 is written as scoreboard 1.
QString scoreboard(int i)
{
    return QStringLiteral("scoreboard %1").arg(i + 1);
}

// A message box's text on one line.
QString oneLine(const QString &text)
{
    return QString(text).replace(QStringLiteral("\r\n"), QStringLiteral(" ")).simplified();
}

} // namespace

EventLog::EventLog(RelayEngine &engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
{
    connect(&engine, &RelayEngine::serverStateChanged, this, &EventLog::onServerStateChanged);
    connect(&engine, &RelayEngine::sourceAccepted, this, &EventLog::onSourceAccepted);
    connect(&engine, &RelayEngine::sourceClosed, this, &EventLog::onSourceClosed);
    connect(&engine, &RelayEngine::sourceRefused, this, [](const QString &peer) {
        logEvent(QStringLiteral("source refused from %1").arg(peer));
    });
    connect(&engine, &RelayEngine::journalFull, this,
            [](qint64 bytes) { logEvent(QStringLiteral("journal full at %1 bytes").arg(bytes)); });
    connect(&engine, &RelayEngine::failed, this, &EventLog::onFailed);
    connect(&engine, &RelayEngine::linkConnecting, this,
            [](int i, const QString &address, int port, bool relink) {
                logEvent(QStringLiteral("%1 connecting to %2:%3%4")
                             .arg(scoreboard(i), address)
                             .arg(port)
                             .arg(relink ? QStringLiteral(" (again)") : QString()));
            });
    connect(&engine, &RelayEngine::linkEstablished, this,
            [](int i, qint64 bytesReplayed, qint64 milliseconds) {
                logEvent(QStringLiteral("%1 linked: %2 bytes replayed in %3 ms")
                             .arg(scoreboard(i))
                             .arg(bytesReplayed)
                             .arg(milliseconds));
            });
    connect(&engine, &RelayEngine::linkDied, this, [](int i, int code, bool relinking) {
        logEvent(QStringLiteral("%1 dead: error %2%3")
                     .arg(scoreboard(i))
                     .arg(code)
                     .arg(relinking ? QStringLiteral(", linking again") : QString()));
    });
    connect(&engine, &RelayEngine::linkUnlinked, this,
            [](int i) { logEvent(QStringLiteral("%1 unlinked").arg(scoreboard(i))); });
}

void EventLog::settingsUnreadable(const QString &path)
{
    logEvent(QStringLiteral("settings file %1 cannot be read").arg(path));
}

void EventLog::record(const QString &line)
{
    logEvent(line);
}

void EventLog::settingsUnwritable(const QString &path)
{
    logEvent(QStringLiteral("settings file %1 cannot be written").arg(path));
}

void EventLog::onServerStateChanged(bool running)
{
    if (running) {
        logEvent(QStringLiteral("server started on port %1").arg(m_engine.listeningPort()));
    } else {
        logEvent(QStringLiteral("server stopped"));
    }
}

void EventLog::onSourceAccepted(const QString &peer, bool replaced)
{
    // m_sourcePeer still holds the former source here, so the line must be written before the new
    // peer is stored below; otherwise a replacement would name the same peer twice.
    if (replaced) {
        logEvent(QStringLiteral("source %1 replaced by %2").arg(m_sourcePeer, peer));
    } else {
        logEvent(QStringLiteral("source connected from %1").arg(peer));
    }
    m_sourcePeer = peer;
}

void EventLog::onSourceClosed()
{
    // The signal carries no peer, so the name is the one kept when the source was accepted.
    logEvent(QStringLiteral("source %1 closed").arg(m_sourcePeer));
    m_sourcePeer.clear();
}

void EventLog::onFailed(const RelayFailure &failure)
{
    // A kind that is not listed leaves the switch without a line. failure.slot is read only for
    // the kinds that concern a scoreboard.
    switch (failure.kind) {
    case RelayFailure::Kind::SourceLost:
    case RelayFailure::Kind::JournalIncomplete:
        return; // the source's closing and the full journal are logged as they happen
    case RelayFailure::Kind::MissedBeginning:
        logEvent(QStringLiteral("%1 linked without the beginning: %2")
                     .arg(scoreboard(failure.slot), oneLine(failure.text)));
        return;
    case RelayFailure::Kind::Server:
        logEvent(QStringLiteral("server failed: %1").arg(oneLine(failure.text)));
        return;
    case RelayFailure::Kind::Accept:
        logEvent(QStringLiteral("source failed: %1").arg(oneLine(failure.text)));
        return;
    case RelayFailure::Kind::Link:
    case RelayFailure::Kind::Replay:
        logEvent(QStringLiteral("%1 failed: %2%3")
                     .arg(scoreboard(failure.slot), oneLine(failure.text),
                          failure.willRetry ? QStringLiteral(", trying again") : QString()));
        return;
    }
}
