/*
 * Keeps repeating conditions to a few log lines, with all times passed in by the caller.
 * LinkOutage compares how long an outage has lasted with a threshold that grows after each report.
 * RefusalSummary alternates between idle, where the next refusal is logged at once, and a counting
 * period, where note() only adds to the counters until takeDue() or takeAll() turns them into one
 * line.
 */
#include "log/RepeatedEvents.h"

using namespace std::chrono_literals;

QString describeDuration(std::chrono::steady_clock::duration length)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(length).count();
    const auto hours = seconds / 3600;
    const auto minutes = seconds % 3600 / 60;
    QString text;
    if (hours > 0) {
        text += QStringLiteral("%1 h ").arg(hours);
    }
    // The minutes appear even at zero once there are hours: 3605 s gives "1 h 0 min 5 s", while 65
    // s gives "1 min 5 s".
    if (hours > 0 || minutes > 0) {
        text += QStringLiteral("%1 min ").arg(minutes);
    }
    return text + QStringLiteral("%1 s").arg(seconds % 60);
}

LinkOutage::LinkOutage(TimePoint start)
    : m_start(start)
{}

bool LinkOutage::isReportDue(TimePoint now)
{
    const auto lasted = length(now);
    if (lasted < m_nextReport) {
        return false;
    }
    // A clock that jumped past several report times gives one line, not one for each.
    while (m_nextReport <= lasted) {
        // With the threshold at 1 min, a failure at 125 min steps it through 10, 60 and 120 to 180
        // min, and one report results.
        m_nextReport = m_nextReport < 10min   ? 10min
                       : m_nextReport < 60min ? 60min
                                              : m_nextReport + 60min;
    }
    return true;
}

bool RefusalSummary::note(const QString &peer, TimePoint now)
{
    if (!m_counting) {
        restart(now);
        return true;
    }
    ++m_refused;
    if (peer.isEmpty()) {
        ++m_unknown;
        return false;
    }
    // The port changes with each connection; the host is what tells who keeps trying.
    const QString address = peer.left(peer.lastIndexOf(u':'));
    if (!m_addresses.contains(address)) {
        if (m_addresses.size() < kAddressesShown) {
            m_addresses << address;
        } else {
            ++m_otherAddresses;
        }
    }
    return false;
}

QString RefusalSummary::takeDue(TimePoint now)
{
    if (!m_counting || now - m_periodStart < kPeriod) {
        return {};
    }
    // Built before restart(), which clears the counters it reads.
    const QString line = summary();
    if (m_refused == 0) {
        m_counting = false; // a quiet minute: the next is logged at once
    } else {
        restart(now);
    }
    return line;
}

QString RefusalSummary::takeAll()
{
    const QString line = summary();
    m_counting = false;
    return line;
}

QString RefusalSummary::summary() const
{
    if (m_refused == 0) {
        return {};
    }
    QStringList parts;
    if (!m_addresses.isEmpty()) {
        parts << QStringLiteral("from ") + m_addresses.join(QStringLiteral(", "));
    }
    if (m_otherAddresses > 0) {
        parts << QStringLiteral("%1 from other addresses").arg(m_otherAddresses);
    }
    if (m_unknown > 0) {
        parts << QStringLiteral("%1 reset before their address could be read").arg(m_unknown);
    }
    // The text after the comma is never empty, since each counted refusal has an address listed,
    // an address beyond the limit, or none known. The parts go in last, so no later arg() searches
    // them for place markers.
    return QStringLiteral("%1 connection%2 refused in the last minute, %3")
        .arg(m_refused)
        .arg(m_refused == 1 ? QString() : QStringLiteral("s"))
        .arg(parts.join(QStringLiteral("; ")));
}

void RefusalSummary::restart(TimePoint now)
{
    m_counting = true;
    m_periodStart = now;
    // The refusal that opens a period has its own line and is not counted: one logged and two more
    // within the minute give a summary of 2.
    m_refused = 0;
    m_unknown = 0;
    m_addresses.clear();
    m_otherAddresses = 0;
}
