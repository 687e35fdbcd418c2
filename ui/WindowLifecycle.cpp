// The window's start-up and its one teardown.

#include "ui/CTresqualDlg.h"
#include "ui/ParseIPv4.h"
#include "ui/ResourceIds.h"

#include <algorithm>

void CTresqualDlg::OnInitDialog()
{
    DoDataExchange();
    ConnectHandlers();
    setWindowIcon(m_hIcon);
    ShowSettings();

    // A box is ticked only for an address with four non-zero parts; no link is made here.
    for (int i = 0; i < kClientCount; ++i) {
        const auto parts = ParseIPv4(m_strClientAddress[i]);
        if (std::none_of(parts.begin(), parts.end(), [](std::uint8_t part) { return part == 0; })) {
            SetConnectChecked(i, true);
        }
    }

    ApplySourceSettings();
    QString error;
    if (!m_pEngine->InitNetwork(error)) {
        MessageBox(error, QStringLiteral("Tresqual"), QMessageBox::Critical);
        EndDialog(QDialog::Rejected);
    }
    WakeTick();
}

void CTresqualDlg::OnDestroy()
{
    if (m_bDestroyed) {
        return;
    }
    m_bDestroyed = true;

    if (m_nPumpTimer != 0) {
        killTimer(m_nPumpTimer);
        m_nPumpTimer = 0;
    }
    ReadSettings();
    m_pEngine->Shutdown();
}

void CTresqualDlg::ApplySourceSettings()
{
    m_pEngine->setJournalLimit(m_nJournalLimitMiB);
    QString badEntry;
    if (!m_pEngine->setSourceAllowList(m_strSourceAllow, badEntry)) {
        m_pEngine->setSourceAllowList(QString(), badEntry);
    }
}
