// Binds the control members to the window's controls by identifier, in tab order.

#include "ui/CTresqualDlg.h"
#include "ui/IpAddressEdit.h"
#include "ui/ResourceIds.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Attaches member to the dialog's control of that identifier, unless it is attached already.
template<typename Control> void bindControl(QWidget *dialog, int id, Control *&member)
{
    if (member) {
        return;
    }
    const auto candidates = dialog->findChildren<Control *>();
    for (Control *candidate : candidates) {
        if (candidate->property(kControlIdProperty).toInt() == id) {
            member = candidate;
            return;
        }
    }
}

} // namespace

void CTresqualDlg::DoDataExchange()
{
    bindControl(this, IDC_SERVER_PORT, m_editServerPort);
    bindControl(this, IDC_START, m_btnStartStop);
    bindControl(this, IDC_SERVER_STATUS, m_staticServerStatus);
    for (int i = 0; i < kClientCount; ++i) {
        bindControl(this, IDC_IPADDRESS1 + i, m_ipClient[i]);
        bindControl(this, IDC_CLIENT_PORT1 + i, m_editClientPort[i]);
        bindControl(this, IDC_CONNECT1 + i, m_chkConnect[i]);
        bindControl(this, IDC_CLIENT_STATUS1 + i, m_editClientStatus[i]);
    }
}
