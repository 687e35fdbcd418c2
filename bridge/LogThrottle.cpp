/*
 * Decides from a per-kind time and count whether a line is written or only counted.
 */
#include "bridge/LogThrottle.h"

#include <utility>

QString LogThrottle::pass(const QString &kind, const QString &line, TimePoint now)
{
    const auto found = m_kinds.find(kind);
    if (found == m_kinds.end()) {
        m_kinds.insert(kind, Kind{now, 0});
        return line;
    }
    // Measured from the last written line, so counted lines do not extend it: of lines at 0, 20,
    // 40 and 70 s, the last is written with "2 more".
    if (now - found->written < kPeriod) {
        ++found->counted;
        return {};
    }
    const std::int64_t counted = std::exchange(found->counted, 0);
    found->written = now;
    return counted == 0
               ? line
               : QStringLiteral("%1 (%2 more like it since the last one)").arg(line).arg(counted);
}
