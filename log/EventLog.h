#pragma once

#include "engine/RelayEngine.h"
#include "log/RepeatedEvents.h"

#include <QLoggingCategory>
#include <QObject>
#include <QString>

#include <map>
#include <set>

// The category of the log's event lines; its messages reach the log sink as they stand.
Q_DECLARE_LOGGING_CATEGORY(lcEvents)

// The log of what happened, one line per event, for the operator who asks afterwards: the
// server started and stopped, the source connected, replaced, closed or refused, each
// scoreboard connecting, linked, failed, dead or unlinked, the journal full. It observes an
// engine as the window does, and writes through Qt's logging (category "tresqual.events"),
// whose handler (LogSink) puts the time stamp or the priority in front. Each line has a
// priority: what stops the relay or its settings is an error, a scoreboard or source that
// fails is a warning, the rest is information. A failure's errno is followed by the system's
// words for it. A scoreboard that stays down and connections refused by the thousand are kept
// to a few lines (RepeatedEvents.h). Thread of the engine.
class EventLog : public QObject
{
    Q_OBJECT

public:
    enum class Priority { Error, Warning, Information };

    // Outages and refusals are measured by the engine's clock.
    explicit EventLog(RelayEngine &engine, QObject *parent = nullptr);

    // Events of the settings file, which the engine knows nothing of.
    static void settingsUnreadable(const QString &path);
    static void settingsUnwritable(const QString &path);
    // Any other event of the program's own, as one line.
    static void record(Priority priority, const QString &line);
    // A line that another part reports with a message type of Qt's (the bridges), logged with
    // that type's priority: debug, information, warning, error (critical and fatal alike, as a
    // report never ends the program). Both programs pass their reports through here.
    static void report(QtMsgType type, const QString &line);
    // A failure's text (a message box's, on one line) with the system's words for each errno
    // it gives.
    static QString oneLine(const QString &text);
    // A failure's text (a message box's, on one line) with the system's words for each errno
    // it gives: "Error = 111." becomes "Error = 111 (Connection refused).".
    static QString withSystemWords(const QString &text);
    // The system's words for errno code, "Connection refused"; "error N" when it has none.
    static QString describeError(int code);

private:
    void onServerStateChanged(bool running);
    void onSourceAccepted(const QString &peer, bool replaced);
    void onSourceClosed();
    void onSourceRefused(const QString &peer);
    // A board's connection was turned away (why), counted as the source's refusals are.
    void onBoardRefused(const QString &door, const QString &peer, const QString &why);
    void onFailed(const RelayFailure &failure);
    void onLinkConnecting(int i, const QString &address, int port, bool relink);
    void onLinkEstablished(int i, qint64 bytesReplayed, qint64 milliseconds,
                           qint64 connectMilliseconds);
    void onLinkDied(int i, int code, bool relinking, const QString &why);
    // A failure of slot i that the engine tries again: the first of an outage is logged as
    // line, a later one only as "still down" when that is due.
    void recordRetriedFailure(int i, const QString &line, const QString &cause);
    // Logs the refusals counted in a minute that is over, of the source and of the boards that
    // connect in; stops the timer once none is counted.
    void summarizeRefusals();

    RelayEngine &m_engine;               // the engine observed; outlives this log's use of it
    QString m_sourcePeer;                // the source's address:port while one is connected
    std::map<int, LinkOutage> m_outages; // slots down and tried again, by slot
    // Slots whose link has been up since it was asked for: only they come back.
    std::set<int> m_wasUp;
    RefusalSummary m_refusals;      // connections refused since the last line about them
    RefusalSummary m_boardRefusals; // the same, of boards that connect in
    EngineTimer m_refusalTimer;     // looks whether the minute is over while one is counted
};
