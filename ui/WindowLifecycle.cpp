// The window's start-up and its one teardown.

#include "ui/CTresqualDlg.h"
#include "ui/ParseIPv4.h"
#include "ui/ResourceIds.h"
#include "ui/StringTable.h"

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
        if (!IsForeignRow(i) &&
            std::none_of(parts.begin(), parts.end(), [](std::uint8_t part) { return part == 0; })) {
            SetConnectChecked(i, true);
        }
    }

    QString error;
    if (!m_pEngine->InitNetwork(error)) {
        MessageBox(error, QStringLiteral("Tresqual"), QMessageBox::Critical);
        EndDialog(QDialog::Rejected);
    } else {
        CheckSourceAllowList();
    }
    // The first tick fills in the status line and the cells; OnTimer stops the timer again after a
    // tick that changes nothing.
    WakeTick();
}

void CTresqualDlg::OnDestroy()
{
    if (m_bDestroyed) {
        return;
    }
    // Set before the steps below, because WakeTick starts no timer once it is true: a wake during
    // the shutdown cannot bring the tick back.
    m_bDestroyed = true;

    if (m_nPumpTimer != 0) {
        killTimer(m_nPumpTimer);
        m_nPumpTimer = 0;
    }
    ReadSettings();
    m_pEngine->Shutdown();
}

void CTresqualDlg::CheckSourceAllowList()
{
    AddressAllowList parsed;
    std::string badEntry;
    // Only the verdict is used here. CurrentConfig parses the same text again and, when that
    // fails, puts in a list that admits nobody.
    if (parsed.parse(m_strSourceAllow.toStdString(), badEntry)) {
        return;
    }
    // Both texts go in with one call of arg, so a "%2" inside the bad entry is shown as it stands.
    // The menu text loses its '&', which only a menu turns into a shortcut mark.
    MessageBox(QStringLiteral("The allowed sources hold \"%1\", which is neither an IPv4 address "
                              "nor a prefix such as 10.1.2.0/24.\r\nNo source is accepted until "
                              "the list is corrected: right click on the window and choose "
                              "\"%2\".")
                   .arg(QString::fromStdString(badEntry),
                        LoadResourceString(IDS_SOURCEALLOW).remove(u'&')),
               QStringLiteral("Tresqual"), QMessageBox::Warning);
}
