// The Connect boxes: each links or unlinks its scoreboard, however it is toggled.

#include "ui/CTresqualDlg.h"
#include "ui/IpAddressEdit.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSignalBlocker>

void CTresqualDlg::OnBnClickedConnect1()
{
    OnBnClickedConnect(0);
}
void CTresqualDlg::OnBnClickedConnect2()
{
    OnBnClickedConnect(1);
}
void CTresqualDlg::OnBnClickedConnect3()
{
    OnBnClickedConnect(2);
}
void CTresqualDlg::OnBnClickedConnect4()
{
    OnBnClickedConnect(3);
}
void CTresqualDlg::OnBnClickedConnect5()
{
    OnBnClickedConnect(4);
}

void CTresqualDlg::OnBnClickedConnect(int i)
{
    const bool ticked = m_chkConnect[i]->isChecked();
    if (IsForeignRow(i)) {
        // The box is disabled; a toggle that reaches it anyway links nothing.
        SetConnectChecked(i, false);
        return;
    }
    if (IsCommandBlocked()) {
        // Only an assistive tool reaches the box now: its toggle is taken back, so that box
        // and link never disagree.
        SetConnectChecked(i, !ticked);
        return;
    }
    if (m_pEngine->isRunning()) {
        if (ticked) {
            // The row links what it shows, as Start would: what the operator typed since the
            // last Start, a blank address included, which is refused as no scoreboard's.
            ReadClientSettings(i);
            m_pEngine->ConnectClient(i, m_strClientAddress[i], m_nClientPort[i]);
        } else {
            m_pEngine->UnlinkClient(i);
        }
    }
    // Stopped, a ticked box marks the row for the next Start, and locks it as Start will.
    m_ipClient[i]->setEnabled(!ticked);
    m_editClientPort[i]->setEnabled(!ticked);
}

void CTresqualDlg::SetConnectChecked(int i, bool checked)
{
    const QSignalBlocker quiet(m_chkConnect[i]);
    m_chkConnect[i]->setChecked(checked);
}
