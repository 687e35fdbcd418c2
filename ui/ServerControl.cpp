// Start and Stop, and the status line, the cells and the controls that follow the engine's
// state on every tick.

#include "ui/CTresqualDlg.h"
#include "ui/IpAddressEdit.h"
#include "ui/ResourceIds.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Writes a control only when its text changes, so that an idle window is not redrawn. True
// when it changed.
template<typename Control> bool setTextIfChanged(Control *control, const QString &text)
{
    if (control->text() == text) {
        return false;
    }
    control->setText(text);
    return true;
}

} // namespace

void CTresqualDlg::OnBnClickedStartStop()
{
    if (IsCommandBlocked()) {
        return;
    }
    if (m_pEngine->isRunning()) {
        m_pEngine->Stop();
        ShowServerState(false);
        return;
    }
    ReadSettings();
    m_sourceClosedAt = QTime();
    m_pEngine->SetListenAfterSource(!m_bStopWhenSourceCloses);
    // A failure comes back as a box; the controls stay as they are. Every ticked scoreboard
    // connects at once; none waits for another.
    QString error;
    if (!m_pEngine->Apply(CurrentConfig(), error)) {
        return;
    }
    emit settingsApplied();
    ShowServerState(true);
}

RelayConfig CTresqualDlg::CurrentConfig() const
{
    RelayConfig config;
    config.port = m_nServerPort;
    for (int i = 0; i < kClientCount; ++i) {
        config.scoreboards.push_back(
            {m_strClientAddress[i], m_nClientPort[i], m_chkConnect[i]->isChecked()});
    }
    std::string badEntry;
    if (!config.sourceAllow.parse(m_strSourceAllow.toStdString(), badEntry)) {
        config.sourceAllow = AddressAllowList::nobody();
    }
    config.journalLimitMiB = m_nJournalLimitMiB;
    config.sourceTakeover = std::chrono::seconds(m_nSourceTakeoverSeconds);
    return config;
}

void CTresqualDlg::ShowServerState(bool running)
{
    m_bShownRunning = running;
    m_btnStartStop->setText(running ? QStringLiteral("Stop") : QStringLiteral("Start"));
    m_editServerPort->setEnabled(!running);
    for (int i = 0; i < kClientCount; ++i) {
        // While the server runs, a ticked row is linked (or being linked): its fields say
        // where, and stay as they are.
        const bool locked = running && m_chkConnect[i]->isChecked();
        m_ipClient[i]->setEnabled(!locked && !IsForeignRow(i));
        m_editClientPort[i]->setEnabled(!locked);
    }
}

void CTresqualDlg::OnTimer(int)
{
    bool changed = false;
    // The server may have stopped on its own (the source went away).
    if (m_pEngine->isRunning() != m_bShownRunning) {
        ShowServerState(m_pEngine->isRunning());
        changed = true;
    }
    changed = UpdateServerStatus() || changed;
    for (int i = 0; i < kClientCount; ++i) {
        changed = UpdateClientStatus(i) || changed;
    }
    // Every change of what the tick shows comes with one of the engine's signals, or with the
    // close of a failure's box, and either wakes the tick again.
    if (!changed && m_nPumpTimer != 0) {
        killTimer(m_nPumpTimer);
        m_nPumpTimer = 0;
    }
}

void CTresqualDlg::WakeTick()
{
    if (m_nPumpTimer == 0 && !m_bDestroyed) {
        m_nPumpTimer = startTimer(kPumpPeriodMs, Qt::PreciseTimer);
    }
}

bool CTresqualDlg::UpdateServerStatus()
{
    QString source;
    if (m_pEngine->isSourceConnected()) {
        source = QStringLiteral(" + connected");
    } else if (m_pEngine->isRunning() && m_sourceClosedAt.isValid()) {
        source = QStringLiteral(", ZOLT stopped at %1")
                     .arg(m_sourceClosedAt.toString(QStringLiteral("HH:mm:ss")));
    }
    const QString text =
        QStringLiteral("%1%2...\r\nPackets: Cnt=%3, Size=%4")
            .arg(m_pEngine->isRunning() ? QStringLiteral("Running") : QStringLiteral("Stopped"),
                 source)
            .arg(m_pEngine->journalCount())
            .arg(m_pEngine->journalBytes());
    return setTextIfChanged(m_staticServerStatus, text);
}

bool CTresqualDlg::UpdateClientStatus(int i)
{
    QString text;
    switch (m_pEngine->linkState(i)) {
    case RelayEngine::LinkState::Live:
        text = QStringLiteral("Run");
        break;
    case RelayEngine::LinkState::Connecting:
    case RelayEngine::LinkState::Replaying:
        text = QStringLiteral("Init");
        break;
    case RelayEngine::LinkState::None:
        text = QStringLiteral("None");
        break;
    }
    return setTextIfChanged(m_editClientStatus[i], text);
}
