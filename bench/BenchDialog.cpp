#include "BenchDialog.h"

#include "BenchClock.h"

#include <QTimerEvent>

namespace {

const QString kNoAddresses[kClientCount];
const int kNoPorts[kClientCount] = {};

} // namespace

BenchDialog::BenchDialog()
    : CTresqualDlg(0, kNoAddresses, kNoPorts, std::make_unique<BenchEngine>())
{}

void BenchDialog::open()
{
    CreateControls();
    OnInitDialog();
    show();
}

void BenchDialog::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_nPumpTimer) {
        const std::int64_t now = nowNs();
        if (m_lastTickNs != 0) {
            m_longestTickGapNs = std::max(m_longestTickGapNs, now - m_lastTickNs);
        }
        m_lastTickNs = now;
    }
    CTresqualDlg::timerEvent(event);
}
