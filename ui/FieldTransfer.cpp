// Moves the settings between the members and the controls; nothing else moves them. Neither
// way checks a value, and both treat enabled and disabled controls alike.

#include "ui/CTresqualDlg.h"
#include "ui/IpAddressEdit.h"
#include "ui/NumberField.h"
#include "ui/ParseIPv4.h"

#include <QLineEdit>

void CTresqualDlg::ShowSettings()
{
    m_editServerPort->setText(numberFieldText(m_nServerPort));
    for (int i = 0; i < kClientCount; ++i) {
        // The first number of the text lands in the leftmost field.
        const auto b = ParseIPv4(m_strClientAddress[i]);
        m_ipClient[i]->setAddress(std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 |
                                  std::uint32_t{b[2]} << 8 | std::uint32_t{b[3]});
        m_editClientPort[i]->setText(numberFieldText(m_nClientPort[i]));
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
    // Four decimal numbers 0..255 without leading zeros; a blank field reads as 0.
    const auto b = m_ipClient[i]->address();
    m_strClientAddress[i] =
        QStringLiteral("%1.%2.%3.%4").arg(int{b[0]}).arg(int{b[1]}).arg(int{b[2]}).arg(int{b[3]});
    m_nClientPort[i] = numberFieldValue(m_editClientPort[i]->text());
}
