#pragma once

#include "engine/RelayEngine.h"

#include <QLoggingCategory>
#include <QObject>
#include <QString>

// The category of the log's event lines; its messages reach the log sink as they stand.
Q_DECLARE_LOGGING_CATEGORY(lcEvents)

// The log of what happened, one line per event, for the operator who asks afterwards: the
// server started and stopped, the source connected, replaced, closed or refused, each
// scoreboard connecting, linked, failed, dead or unlinked, the journal full. It observes an
// engine as the window does, and writes through Qt's logging (category "tresqual.events"),
// whose handler (LogSink) puts the time stamp in front. Thread of the engine.
class EventLog : public QObject
{
    Q_OBJECT

public:
    explicit EventLog(RelayEngine &engine, QObject *parent = nullptr);

    // Events of the settings file, which the engine knows nothing of.
    static void settingsUnreadable(const QString &path);
    static void settingsUnwritable(const QString &path);
    // Any other event of the program's own, as one line.
    static void record(const QString &line);

private:
    void onServerStateChanged(bool running);
    void onSourceAccepted(const QString &peer, bool replaced);
    void onSourceClosed();
    void onFailed(const RelayFailure &failure);

    RelayEngine &m_engine; // the engine observed; outlives this log's use of it
    QString m_sourcePeer;  // the source's address:port while one is connected
};
