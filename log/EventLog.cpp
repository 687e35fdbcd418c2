/*
 * Turns the relay engine's signals into lines of one logging category, worded for whoever reads
 * the log. The handlers pick a priority and a text, and report() hands the line to Qt's logging.
 * Two kinds of repeated event are held down: refused connections go through two counters that
 * share one timer, and the failed tries of a scoreboard are gathered into one outage for its slot.
 * m_outages holds the slots that are down and being tried again, m_wasUp those that have been up
 * since they were linked anew; together they choose the words when a link comes up.
 */
#include "log/EventLog.h"

#include "boards/BoardKinds.h"
#include "engine/SystemWords.h"

// Every event is logged, a debug one too: the system journal files it under its priority, which
// a reader leaves out unless asked for it.
Q_LOGGING_CATEGORY(lcEvents, "tresqual.events", QtDebugMsg)

namespace {

void logEvent(EventLog::Priority priority, const QString &line)
{
    switch (priority) {
    case EventLog::Priority::Error:
        EventLog::report(QtCriticalMsg, line);
        return;
    case EventLog::Priority::Warning:
        EventLog::report(QtWarningMsg, line);
        return;
    case EventLog::Priority::Information:
        EventLog::report(QtInfoMsg, line);
        return;
    }
}

void logInformation(const QString &line)
{
    logEvent(EventLog::Priority::Information, line);
}

void logWarning(const QString &line)
{
    logEvent(EventLog::Priority::Warning, line);
}

// Slots count from 0 in the engine and from 1 in the log: slot 0 is told as "scoreboard 1".
QString scoreboard(int i)
{
    return QStringLiteral("scoreboard %1").arg(i + 1);
}

} // namespace

// The refusal timer runs on the engine's clock, the same source of time that the refusals and
// outages are measured with. Each connection names this log as its context, those to lambdas that
// capture nothing too, so that none is called once the log is gone.
EventLog::EventLog(RelayEngine &engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_refusalTimer(engine.times().clock)
{
    connect(&engine, &RelayEngine::serverStateChanged, this, &EventLog::onServerStateChanged);
    connect(&engine, &RelayEngine::sourceAccepted, this, &EventLog::onSourceAccepted);
    connect(&engine, &RelayEngine::sourceClosed, this, &EventLog::onSourceClosed);
    connect(&engine, &RelayEngine::sourceRefused, this, &EventLog::onSourceRefused);
    connect(&engine, &RelayEngine::journalFull, this, [](qint64 bytes) {
        logWarning(QStringLiteral("journal full at %1 bytes").arg(bytes));
    });
    connect(&engine, &RelayEngine::sourceHeldBack, this, [] {
        logWarning(QStringLiteral("out of memory for the journal: the scoring system is read "
                                  "only as fast as the slowest scoreboard takes the stream"));
    });
    connect(&engine, &RelayEngine::failed, this, &EventLog::onFailed);
    connect(&engine, &RelayEngine::linkConnecting, this, &EventLog::onLinkConnecting);
    connect(&engine, &RelayEngine::linkEstablished, this, &EventLog::onLinkEstablished);
    connect(&engine, &RelayEngine::linkDied, this, &EventLog::onLinkDied);
    // The outage ends untold: without this, a later link in the same slot would be logged as the
    // end of an outage that the unlinking had already cut short.
    connect(&engine, &RelayEngine::linkUnlinked, this, [this](int i) {
        m_outages.erase(i);
        logInformation(QStringLiteral("%1 unlinked").arg(scoreboard(i)));
    });
    connect(&engine, &RelayEngine::drainCut, this, [](int i) {
        logWarning(QStringLiteral("%1 closed at the stop's deadline, before it had taken all that "
                                  "was received")
                       .arg(scoreboard(i)));
    });
    connect(&engine, &RelayEngine::boardClientJoined, this,
            [](const QString &door, const QString &peer) {
                logInformation(QStringLiteral("%1 connected in from %2").arg(door, peer));
            });
    connect(&engine, &RelayEngine::boardClientGone, this,
            [](const QString &door, const QString &peer, const QString &why) {
                // An empty reason stands for a board that left, which is plain information; a
                // reason means that it was cut, which is a warning.
                if (why.isEmpty()) {
                    logInformation(QStringLiteral("%1 %2 that connected in left").arg(door, peer));
                } else {
                    logWarning(
                        QStringLiteral("%1 %2 that connected in cut: %3").arg(door, peer, why));
                }
            });
    connect(&engine, &RelayEngine::boardClientRefused, this, &EventLog::onBoardRefused);
    connect(&m_refusalTimer, &EngineTimer::timeout, this, &EventLog::summarizeRefusals);
}

void EventLog::settingsUnreadable(const QString &path)
{
    logEvent(Priority::Error, QStringLiteral("settings file %1 cannot be read").arg(path));
}

void EventLog::settingsUnwritable(const QString &path)
{
    logEvent(Priority::Error, QStringLiteral("settings file %1 cannot be written").arg(path));
}

void EventLog::record(Priority priority, const QString &line)
{
    logEvent(priority, line);
}

// Writes the line without the quotes and escapes that QDebug puts around a QString. A fatal type
// is logged as critical, since Qt's own fatal message would end the process.
void EventLog::report(QtMsgType type, const QString &line)
{
    switch (type) {
    case QtDebugMsg:
        qCDebug(lcEvents).noquote() << line;
        return;
    case QtInfoMsg:
        qCInfo(lcEvents).noquote() << line;
        return;
    case QtWarningMsg:
        qCWarning(lcEvents).noquote() << line;
        return;
    case QtCriticalMsg:
    case QtFatalMsg:
        break;
    }
    qCCritical(lcEvents).noquote() << line;
}

// Makes a text of several lines fit into one log line: simplified() trims the ends and turns each
// inner stretch of white space into one space, so "refused\r\n  by peer\n" becomes "refused by
// peer". The system's words are added after that, to the flattened text.
QString EventLog::oneLine(const QString &text)
{
    return withSystemWords(
        QString(text).replace(QStringLiteral("\r\n"), QStringLiteral(" ")).simplified());
}

QString EventLog::describeError(int code)
{
    // The C locale's words, the same in every log, and safe on any thread (strerror is not).
    const char *words = ::strerrordesc_np(code);
    // A code that the C library does not know gives null, and the number itself is logged instead.
    return words ? QString::fromUtf8(words) : QStringLiteral("error %1").arg(code);
}

QString EventLog::withSystemWords(const QString &text)
{
    return SystemWords::added(text);
}

void EventLog::onServerStateChanged(bool running)
{
    if (running) {
        // A relay whose source is a stream (SourceFrom) runs without a listener.
        logInformation(
            m_engine.listeningPort() == 0
                ? QStringLiteral("server started with no listening port")
                : QStringLiteral("server started on port %1").arg(m_engine.listeningPort()));
        return;
    }
    // What was counted is told before the end, whether its minute is over or not.
    m_refusalTimer.stop();
    // takeAll() is asked here rather than takeDue(), as the timer has just been stopped and will
    // not come back for the rest. An empty line means that there is nothing to tell.
    if (const QString line = m_refusals.takeAll(); !line.isEmpty()) {
        logWarning(line);
    }
    if (const QString line = m_boardRefusals.takeAll(); !line.isEmpty()) {
        logWarning(QStringLiteral("boards that connect in: ") + line);
    }
    m_outages.clear(); // the links end with the server
    logInformation(QStringLiteral("server stopped"));
}

void EventLog::onSourceAccepted(const QString &peer, bool replaced)
{
    if (replaced) {
        logInformation(QStringLiteral("source %1 replaced by %2").arg(m_sourcePeer, peer));
    } else {
        logInformation(QStringLiteral("source connected from %1").arg(peer));
    }
    // Set only after the line is logged: a replacement names the old peer from this field, and
    // onSourceClosed() later names the new one from it.
    m_sourcePeer = peer;
}

void EventLog::onSourceClosed()
{
    logInformation(QStringLiteral("source %1 closed").arg(m_sourcePeer));
    m_sourcePeer.clear();
}

// A summary that is due is told first, so that it stands in the log before the refusal that comes
// now. note() then decides whether this refusal gets a line of its own.
void EventLog::onSourceRefused(const QString &peer)
{
    summarizeRefusals();
    if (m_refusals.note(peer, m_engine.times().now())) {
        // A connection that resets before it is accepted has no peer address any more.
        logWarning(peer.isEmpty() ? QStringLiteral("source refused: the connection was reset "
                                                   "before its address could be read")
                                  : QStringLiteral("source refused from %1").arg(peer));
    }
    // The timer is needed only while refusals are being counted, so that their summary comes even
    // if no further refusal does. One that already runs, perhaps for the boards' refusals, is left
    // as it is.
    if (m_refusals.isCounting() && !m_refusalTimer.isActive()) {
        m_refusalTimer.start(m_engine.times().refusalCheckPeriod);
    }
}

// Works as onSourceRefused() does, with a counter of its own, so that refused boards and refused
// sources do not silence each other. The timer is shared.
void EventLog::onBoardRefused(const QString &door, const QString &peer, const QString &why)
{
    summarizeRefusals();
    if (m_boardRefusals.note(peer, m_engine.times().now())) {
        logWarning(peer.isEmpty()
                       ? QStringLiteral("%1 refused: the connection was reset before its "
                                        "address could be read")
                             .arg(door)
                       : QStringLiteral("%1 refused from %2: %3").arg(door, peer, why));
    }
    if (m_boardRefusals.isCounting() && !m_refusalTimer.isActive()) {
        m_refusalTimer.start(m_engine.times().refusalCheckPeriod);
    }
}

void EventLog::summarizeRefusals()
{
    // Read once, so that both counters are judged at the same moment.
    const auto now = m_engine.times().now();
    if (const QString line = m_refusals.takeDue(now); !line.isEmpty()) {
        logWarning(line);
    }
    if (const QString line = m_boardRefusals.takeDue(now); !line.isEmpty()) {
        logWarning(QStringLiteral("boards that connect in: ") + line);
    }
    // Either counter may still need the timer: it stops only when both have nothing left to tell.
    if (!m_refusals.isCounting() && !m_boardRefusals.isCounting()) {
        m_refusalTimer.stop();
    }
}

// Logs a failure by its kind, unless another signal already tells it. Failures of a link or a
// replay are split by whether the engine tries again: a retried one belongs to an outage, a final
// one ends the outage and is always logged.
void EventLog::onFailed(const RelayFailure &failure)
{
    switch (failure.kind) {
    case RelayFailure::Kind::SourceLost:
    case RelayFailure::Kind::JournalIncomplete:
        return; // the source's closing and the full journal are logged as they happen
    case RelayFailure::Kind::MissedBeginning:
        logWarning(QStringLiteral("%1 linked without the beginning: %2")
                       .arg(scoreboard(failure.slot), oneLine(failure.text)));
        return;
    case RelayFailure::Kind::Server:
        logEvent(Priority::Error, QStringLiteral("server failed: %1").arg(oneLine(failure.text)));
        return;
    case RelayFailure::Kind::Accept:
        logWarning(QStringLiteral("source failed: %1").arg(oneLine(failure.text)));
        return;
    case RelayFailure::Kind::Link:
    case RelayFailure::Kind::Replay:
        if (failure.willRetry) {
            // Both the whole line and the bare cause are handed over: the first is for the start
            // of an outage, the second for the reminder that the scoreboard is still down.
            recordRetriedFailure(failure.slot,
                                 QStringLiteral("%1 failed: %2, trying again")
                                     .arg(scoreboard(failure.slot), oneLine(failure.text)),
                                 oneLine(failure.text));
        } else {
            m_outages.erase(failure.slot);
            logWarning(QStringLiteral("%1 failed: %2")
                           .arg(scoreboard(failure.slot), oneLine(failure.text)));
        }
        return;
    }
}

// A relink without an outage on record is still logged, marked "(again)". A link that is not a
// relink forgets both the outage and that the slot was ever up, so that its first success reads as
// "linked" and not as "back".
void EventLog::onLinkConnecting(int i, const QString &address, int port, bool relink)
{
    if (relink && m_outages.contains(i)) {
        return; // one more try of a scoreboard that is down: its outage is told as a whole
    }
    if (!relink) {
        m_outages.erase(i); // linked anew, to what may be another scoreboard
        m_wasUp.erase(i);
    }
    logInformation(QStringLiteral("%1 connecting to %2%3")
                       .arg(scoreboard(i), BoardKinds::place(address, port),
                            relink ? QStringLiteral(" (again)") : QString()));
}

void EventLog::onLinkEstablished(int i, qint64 bytesReplayed, qint64 milliseconds,
                                 qint64 connectMilliseconds)
{
    // The name's lookup and the connect apart from the replay: a slow resolver is not a slow
    // scoreboard.
    const QString replayed = QStringLiteral("%1 bytes replayed in %2 ms, after %3 ms to connect")
                                 .arg(bytesReplayed)
                                 .arg(milliseconds)
                                 .arg(connectMilliseconds);
    const auto outage = m_outages.find(i);
    // insert() marks the slot as up and tells in the same step whether it was marked before:
    // second is false for a slot already in the set. The first success after a new link thus gives
    // wasUp false, a later one true.
    const bool wasUp = !m_wasUp.insert(i).second;
    if (outage == m_outages.end()) {
        logInformation(QStringLiteral("%1 linked: %2").arg(scoreboard(i), replayed));
        return;
    }
    // A board that was never up is not back: it is linked at last.
    logInformation((wasUp ? QStringLiteral("%1 back after %2: %3")
                          : QStringLiteral("%1 linked after %2 of tries: %3"))
                       .arg(scoreboard(i),
                            describeDuration(outage->second.length(m_engine.times().now())),
                            replayed));
    // Erased last, because the line above still reads the outage's length through this iterator.
    m_outages.erase(outage);
}

// Unlike a failed try, a death proves that the link was up, so the slot is marked before the
// outage is opened and the next success is told as "back". Without a reason from the engine, the
// cause is made from the error code and the system's words for it.
void EventLog::onLinkDied(int i, int code, bool relinking, const QString &why)
{
    const QString cause =
        why.isEmpty() ? QStringLiteral("error %1%2").arg(code).arg(SystemWords::inParentheses(code))
                      : why;
    m_wasUp.insert(i); // only a live link dies
    if (relinking) {
        recordRetriedFailure(
            i, QStringLiteral("%1 dead: %2, linking again").arg(scoreboard(i), cause), cause);
    } else {
        // Nobody tries this slot again, so no outage may stay open for it.
        m_outages.erase(i);
        logWarning(QStringLiteral("%1 dead: %2").arg(scoreboard(i), cause));
    }
}

// The first failure opens the outage and is logged in full. Later ones are left out until the
// outage says that a report is due, and then one line gives its length so far and the latest
// cause. The outage keeps its first start through all the tries, so the length counts from the
// first failure, and onLinkEstablished() closes it.
void EventLog::recordRetriedFailure(int i, const QString &line, const QString &cause)
{
    const auto now = m_engine.times().now();
    const auto outage = m_outages.find(i);
    if (outage == m_outages.end()) {
        m_outages.emplace(i, LinkOutage(now));
        logWarning(line);
    } else if (outage->second.isReportDue(now)) {
        logWarning(QStringLiteral("%1 still down after %2: %3")
                       .arg(scoreboard(i), describeDuration(outage->second.length(now)), cause));
    }
}
