// The tips of the status line and the status cells: what the relay has done, in more words
// than the cells have room for, read from the engine when the operator asks.

#include "ui/CTresqualDlg.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>

namespace {

// Local time of day without the date, so a connection made yesterday shows only its hour.
QString timeOf(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("HH:mm:ss"));
}

// Steps of 1024 with the traditional unit names and one decimal: in an English locale 1536 gives
// "1.5 kB".
QString bytes(std::int64_t count)
{
    return QLocale::system().formattedDataSize(count, 1, QLocale::DataSizeTraditionalFormat);
}

} // namespace

// Builds a tip only when it is asked for, so the tick need not keep it current. The event is
// passed on rather than consumed, because the widget's own handling is what displays the tip.
bool CTresqualDlg::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        // Set as the widget's own tip, which the default handling then shows, so that an
        // assistive tool reads the same text.
        if (watched == m_staticServerStatus) {
            m_staticServerStatus->setToolTip(ServerStatusTip());
        }
        for (int i = 0; i < kClientCount; ++i) {
            if (watched == m_editClientStatus[i]) {
                m_editClientStatus[i]->setToolTip(ClientStatusTip(i));
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

QString CTresqualDlg::ServerStatusTip() const
{
    const RelayEngine &engine = *m_pEngine;
    const SourceFigures &source = engine.sourceFigures();
    QStringList lines;
    lines << (engine.isRunning()
                  ? QStringLiteral("Listening on port %1.").arg(engine.listeningPort())
                  : QStringLiteral("Not listening."));
    // The first arg() fills %1 to %3 in one pass; the packet count then takes %4, the lowest
    // marker left.
    lines << (engine.isSourceConnected()
                  ? QStringLiteral("ZOLT %1 connected since %2: %3 in %4 packets.")
                        .arg(source.peer, timeOf(source.since), bytes(source.bytes))
                        .arg(source.chunks)
                  : QStringLiteral("ZOLT not connected."));
    // A limit of zero or below reads as "no limit", not as a size of 0 bytes.
    const std::int64_t limit = engine.journalLimitBytes();
    lines << QStringLiteral("Journal: %1 of %2, %3.")
                 .arg(bytes(engine.journalBytes()),
                      limit > 0 ? bytes(limit) : QStringLiteral("no limit"),
                      engine.isJournalComplete() ? QStringLiteral("complete")
                                                 : QStringLiteral("without its beginning"));
    lines << QStringLiteral("Connections waiting: %1; turned away: %2.")
                 .arg(engine.candidateCount())
                 .arg(engine.sourcesRefused());
    return lines.join(u'\n');
}

// Rows count from 0 here but from 1 for the operator: i = 2 is "Scoreboard #3".
QString CTresqualDlg::ClientStatusTip(int i) const
{
    const RelayEngine &engine = *m_pEngine;
    const ScoreboardFigures &figures = engine.scoreboardFigures(i);
    QStringList lines;
    QString state = ScoreboardFigures::stateName(figures.state);
    // Without a valid time the state stands alone, with no "since".
    if (figures.since.isValid()) {
        state += QStringLiteral(" since ") + timeOf(figures.since);
    }
    // Address and port come from the engine's link, not from the window's fields. Each chained
    // arg() fills the lowest marker left, so the calls must keep the order of the markers.
    lines << (engine.linkAddress(i).isEmpty()
                  ? QStringLiteral("Scoreboard #%1: %2.").arg(i + 1).arg(state)
                  : QStringLiteral("Scoreboard #%1 at %2:%3: %4.")
                        .arg(i + 1)
                        .arg(engine.linkAddress(i))
                        .arg(engine.linkPort(i))
                        .arg(state));
    // The cast drops any fraction of a byte from the rate, since bytes() takes a whole number.
    lines << QStringLiteral("Sent %1 (%2/s); %3 replayed at its latest link; linked again %4 "
                            "times.")
                 .arg(bytes(figures.bytesSent),
                      bytes(static_cast<std::int64_t>(figures.bytesPerSecond())),
                      bytes(figures.bytesReplayed))
                 .arg(figures.relinks);
    // Shown whatever the current state is, as long as the failure has a valid time.
    if (figures.lastErrorAt.isValid()) {
        lines << QStringLiteral("Last failure at %1: %2")
                     .arg(timeOf(figures.lastErrorAt), figures.lastError);
    }
    return lines.join(u'\n');
}
