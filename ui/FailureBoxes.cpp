// The engine's failures, each shown in a message box of its own, one at a time and in the
// order they came.

#include "ui/CTresqualDlg.h"
#include "ui/IpAddressEdit.h"

#include <QLineEdit>
#include <QTimer>

#include <chrono>
#include <new>

namespace {

// How soon a box that found no memory is tried again.
constexpr auto kFailureBoxRetry = std::chrono::milliseconds(500);

} // namespace

void CTresqualDlg::OnRelayFailure(const RelayFailure &failure)
{
    if (failure.willRetry) {
        // A scoreboard that was linked is being linked again: its box stays ticked, its cell
        // shows "Init", and the log keeps the failure.
        return;
    }
    const bool linkFailed =
        failure.kind == RelayFailure::Kind::Link || failure.kind == RelayFailure::Kind::Replay;
    if (linkFailed && failure.slot >= 0 && failure.slot < kClientCount) {
        // The box and the row say at once that the scoreboard is not linked.
        SetConnectChecked(failure.slot, false);
        m_ipClient[failure.slot]->setEnabled(true);
        m_editClientPort[failure.slot]->setEnabled(true);
    }
    m_failures.push_back(failure);
    ShowFailures();
}

void CTresqualDlg::ShowFailures()
{
    if (m_bShowingFailures) {
        return; // shown when the box in front of it closes
    }
    m_bShowingFailures = true;
    while (!m_failures.empty() && isVisible()) {
        const RelayFailure next = m_failures.front();
        m_failures.pop_front();
        try {
            MessageBox(next.text, next.caption,
                       next.icon == RelayFailure::Icon::Error ? QMessageBox::Critical
                                                              : QMessageBox::Warning);
        } catch (const std::bad_alloc &) {
            // No memory even for the box, while the journal lets go of what it held: the
            // failure stays first in line and is shown in a moment, and the relay goes on.
            m_failures.push_front(next);
            m_bShowingFailures = false;
            QTimer::singleShot(kFailureBoxRetry, this, &CTresqualDlg::ShowFailures);
            return;
        }
    }
    m_bShowingFailures = false;
    WakeTick();
}
