/*
 * Turns a written replay setting into a policy, back into text, and into the place in the journal
 * where a newly linked board starts reading. Each switch returns for Run and Live and breaks for
 * Seconds, so the line after it handles the number of seconds. What text() writes for a policy in
 * range, parse() reads back as an equal one.
 */
#include "boards/ReplayPolicy.h"

#include <chrono>

std::optional<ReplayPolicy> ReplayPolicy::parse(const QString &written, QString &reason)
{
    const QString text = written.trimmed();
    if (text.compare(QLatin1String("run"), Qt::CaseInsensitive) == 0) {
        return run();
    }
    if (text.compare(QLatin1String("live"), Qt::CaseInsensitive) == 0) {
        return live();
    }
    // Empty text, "5s" or a number too large for int leaves ok false and ends at the reason below;
    // 86400 is taken, 86401 is not.
    bool ok = false;
    const int seconds = text.toInt(&ok, 10);
    // toInt() takes a sign: "+5" and "-0" are not how a number of seconds is written.
    if (ok && !text.startsWith(QLatin1Char('+')) && !text.startsWith(QLatin1Char('-')) &&
        seconds >= 0 && seconds <= kMostSeconds) {
        return lastSeconds(seconds);
    }
    // Only this path sets reason; a successful parse leaves it untouched.
    reason = QStringLiteral("neither run (the whole run), live (nothing from before) nor a "
                            "number of seconds from 0 to %1")
                 .arg(kMostSeconds);
    return std::nullopt;
}

QString ReplayPolicy::text() const
{
    switch (kind) {
    case Kind::Run:
        return QStringLiteral("run");
    case Kind::Live:
        return QStringLiteral("live");
    case Kind::Seconds:
        break;
    }
    return QString::number(seconds);
}

QString ReplayPolicy::said() const
{
    switch (kind) {
    case Kind::Run:
        return QStringLiteral("the whole run");
    case Kind::Live:
        return QStringLiteral("nothing from before");
    case Kind::Seconds:
        break;
    }
    return QStringLiteral("the last %1 s").arg(seconds);
}

JournalCursor ReplayPolicy::cursorIn(const PacketJournal &journal,
                                     PacketJournal::Clock::time_point now) const
{
    switch (kind) {
    case Kind::Run:
        return journal.cursorForNewReader();
    case Kind::Live:
        return journal.cursorAtTail();
    case Kind::Seconds:
        break;
    }
    return journal.cursorForChunksSince(now - std::chrono::seconds(seconds));
}
