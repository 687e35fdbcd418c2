/*
 * Opens the relay's window on a BenchEngine and measures how long its thread was held up, as the
 * longest interval between ticks of a timer on that thread.
 */
#include "BenchDialog.h"

#include "BenchClock.h"

#include "ui/ResourceIds.h"

#include <algorithm>

namespace {

const QString kNoAddresses[kClientCount];
const int kNoPorts[kClientCount] = {};

} // namespace

BenchDialog::BenchDialog()
    : CTresqualDlg(0, kNoAddresses, kNoPorts, std::make_unique<BenchEngine>())
{
    m_tickGapWatch.setTimerType(Qt::PreciseTimer);
    m_tickGapWatch.setInterval(kPumpPeriodMs);
    QObject::connect(&m_tickGapWatch, &QTimer::timeout, [this] {
        const std::int64_t now = nowNs();
        m_longestTickGapNs = std::max(m_longestTickGapNs, now - m_lastTickNs);
        m_lastTickNs = now;
    });
}

void BenchDialog::open()
{
    CreateControls();
    OnInitDialog();
    show();
}

void BenchDialog::startTickGapWatch()
{
    m_longestTickGapNs = 0;
    // Stands in for a previous tick, so that a delay before the first one counts too.
    m_lastTickNs = nowNs();
    m_tickGapWatch.start();
}

std::int64_t BenchDialog::stopTickGapWatch()
{
    m_tickGapWatch.stop();
    return m_longestTickGapNs;
}
