// Start and Stop, the receive pump with its fan-out to the live scoreboard links, and the
// status line and cells.

#include "relay/CTresqualDlg.h"
#include "relay/SocketOps.h"
#include "ui/IpAddressEdit.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// One tick, or one wake-up by arriving data, takes at most this many receives.
constexpr int kReceivesPerBurst = 100;
constexpr std::size_t kReceiveBufferSize = 4096;

// True only while a tick's own work, or a burst of receives woken by arriving data, is on
// the stack, so that one dispatched by a message box's loop inside it does nothing. One per
// process, window thread only.
bool s_bTimerBusy = false;

// Writes a control only when its text changes, so that an idle window is not redrawn.
template<typename Control> void setTextIfChanged(Control *control, const QString &text)
{
    if (control->text() != text) {
        control->setText(text);
    }
}

} // namespace

void CTresqualDlg::OnBnClickedStartStop()
{
    if (m_bRunning) {
        CloseAllSockets();
        m_bRunning = false;
        m_btnStartStop->setText(QStringLiteral("Start"));
        m_editServerPort->setEnabled(true);
        for (int i = 0; i < kClientCount; ++i) {
            m_ipClient[i]->setEnabled(true);
            m_editClientPort[i]->setEnabled(true);
        }
        return;
    }

    QString error;
    ReadSettings();
    JournalClear();
    if (!CreateServerSocket(m_nServerPort, error)) {
        MessageBox(error, QStringLiteral("Init Server (ZOLT)"), QMessageBox::Critical);
        return;
    }
    m_bRunning = true;
    for (int i = 0; i < kClientCount; ++i) {
        const bool linked = ConnectClient(i);
        m_ipClient[i]->setEnabled(!linked);
        m_editClientPort[i]->setEnabled(!linked);
    }
    m_btnStartStop->setText(QStringLiteral("Stop"));
    m_editServerPort->setEnabled(false);
}

void CTresqualDlg::OnTimer(int)
{
    if (s_bTimerBusy) {
        return;
    }
    const bool running = m_bRunning;
    s_bTimerBusy = true;
    if (running) {
        ReceiveBurst();
    }
    UpdateServerStatus();
    for (int i = 0; i < kClientCount; ++i) {
        UpdateClientStatus(i);
    }
    s_bTimerBusy = false;
}

// Data does not wait for the next tick: the same receives run as soon as it arrives, under
// the same rules; the status line and cells still change on the tick only.
void CTresqualDlg::OnSourceReadable()
{
    if (s_bTimerBusy) {
        return;
    }
    s_bTimerBusy = true;
    ReceiveBurst();
    s_bTimerBusy = false;
}

void CTresqualDlg::ReceiveBurst()
{
    for (int k = 0; k < kReceivesPerBurst && ReceiveAndForward(); ++k) {
    }
}

void CTresqualDlg::AdoptSource(UniqueFd connection)
{
    CloseSource();
    m_sockSource = std::move(connection);
    m_notifySourceReadable = SocketWatch(m_sockSource.get(), QSocketNotifier::Read, this,
                                         [this] { OnSourceReadable(); });
}

void CTresqualDlg::CloseSource()
{
    m_notifySourceReadable.release();
    m_sockSource.reset();
}

bool CTresqualDlg::ReceiveAndForward()
{
    if (!m_sockSource.isOpen()) {
        return false;
    }
    char buffer[kReceiveBufferSize];
    const SocketOps::Transfer received =
        SocketOps::receiveSome(m_sockSource.get(), buffer, sizeof buffer);
    if (received.count < 0 && received.error == EAGAIN) {
        return false;
    }
    if (received.count <= 0) {
        // The end of the stream, or a failed connection from which no byte can ever come
        // again: either way the source is gone.
        OnBnClickedStartStop();
        MessageBox(QStringLiteral("ZOLT stopped !!!"), QStringLiteral("Tresqual"),
                   QMessageBox::Warning);
        return false;
    }
    const int length = static_cast<int>(received.count);
    if (!JournalAppend(buffer, length)) {
        return true;
    }
    for (int i = 0; i < kClientCount; ++i) {
        if (m_sockClient[i].isOpen() &&
            m_sockClient[i].forward(buffer, static_cast<std::size_t>(length)) ==
                ScoreboardLink::State::Dead) {
            CloseClientLink(i);
        } else if (m_sockClient[i].hasBacklog()) {
            m_notifyClientWritable[i].setEnabled(true);
        }
    }
    return true;
}

void CTresqualDlg::UpdateServerStatus()
{
    const QString text =
        QStringLiteral("%1%2...\r\nPackets: Cnt=%3, Size=%4")
            .arg(m_bRunning ? QStringLiteral("Running") : QStringLiteral("Stopped"),
                 m_sockSource.isOpen() ? QStringLiteral(" + connected") : QString())
            .arg(m_nJournalCount)
            .arg(m_nJournalBytes);
    setTextIfChanged(m_staticServerStatus, text);
}

void CTresqualDlg::UpdateClientStatus(int i)
{
    setTextIfChanged(m_editClientStatus[i],
                     m_sockClient[i].isOpen() ? QStringLiteral("Run") : QStringLiteral("None"));
}

void CTresqualDlg::JoinClientLink(int i, UniqueFd socket)
{
    CloseClientLink(i);
    m_sockClient[i].open(std::move(socket));
    m_notifyClientWritable[i] = SocketWatch(
        m_sockClient[i].fd(), QSocketNotifier::Write, this, [this, i] { FlushClientLink(i); },
        false);
}

void CTresqualDlg::CloseClientLink(int i)
{
    m_notifyClientWritable[i].release();
    m_sockClient[i].close();
}

void CTresqualDlg::RetireClientLink(int i)
{
    ScoreboardLink retired;
    std::swap(retired, m_sockClient[i]);
    // The slot's notifier lets go of the descriptor before the drain watches it.
    CloseClientLink(i);
    m_drainingLinks.adopt(std::move(retired));
}

void CTresqualDlg::FlushClientLink(int i)
{
    if (m_sockClient[i].flush() == ScoreboardLink::State::Dead) {
        CloseClientLink(i);
    } else if (!m_sockClient[i].hasBacklog()) {
        m_notifyClientWritable[i].setEnabled(false);
    }
}
