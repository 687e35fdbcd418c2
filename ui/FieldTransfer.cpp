// Moves the settings between the members and the controls; nothing else moves them. Neither
// way checks a value, and both treat enabled and disabled controls alike.

#include "settings/RowAddress.h"
#include "ui/CTresqualDlg.h"
#include "ui/IpAddressEdit.h"
#include "ui/NumberField.h"
#include "ui/ParseIPv4.h"

#include <QCheckBox>
#include <QLineEdit>

void CTresqualDlg::ShowSettings()
{
    m_editServerPort->setText(numberFieldText(m_nServerPort));
    for (int i = 0; i < kClientCount; ++i) {
        m_editClientPort[i]->setText(numberFieldText(m_nClientPort[i]));
        if (IsForeignRow(i)) {
            // Never as 0.0.0.0: the fields stay blank and the address is the control's tip.
            m_ipClient[i]->clear();
            m_ipClient[i]->setEnabled(false);
            m_ipClient[i]->setToolTip(m_strClientAddress[i]);
            m_ipClient[i]->setAccessibleDescription(m_strClientAddress[i]);
            m_chkConnect[i]->setEnabled(false);
            continue;
        }
        // The first number of the text lands in the leftmost field.
        const auto b = ParseIPv4(m_strClientAddress[i]);
        m_ipClient[i]->setAddress(std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 |
                                  std::uint32_t{b[2]} << 8 | std::uint32_t{b[3]});
    }
}

void CTresqualDlg::ReadSettings()
{
    m_nServerPort = numberFieldValue(m_editServerPort->text());
    for (int i = 0; i < kClientCount; ++i) {
        ReadClientSettings(i);
    }
}

void CTresqualDlg::ReadClientSettings(int i)
{
    m_nClientPort[i] = numberFieldValue(m_editClientPort[i]->text());
    if (IsForeignRow(i)) {
        return; // the field shows nothing of it: the address stays as it was given
    }
    // Four decimal numbers 0..255 without leading zeros; a blank field reads as 0.
    const auto b = m_ipClient[i]->address();
    m_strClientAddress[i] =
        QStringLiteral("%1.%2.%3.%4").arg(int{b[0]}).arg(int{b[1]}).arg(int{b[2]}).arg(int{b[3]});
}

bool CTresqualDlg::IsForeignRow(int i) const
{
    return IsForeignRowAddress(m_strGivenAddress[i]);
}

QString CTresqualDlg::ClientAddressToStore(int i) const
{
    // A host name of one label shows as 0.0.0.0: left so, it is still that name.
    const QString &given = m_strGivenAddress[i];
    if (IsForeignRow(i) ||
        (IsHostNameAddress(given) && m_strClientAddress[i] == ShownIPv4(given))) {
        return given;
    }
    return m_strClientAddress[i];
}
