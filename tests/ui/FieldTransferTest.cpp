/*
 * Checks the settings' way from the dialog's variables into its fields and back. The tests fill a
 * BoundDialog, let ShowSettings write the fields, and compare what ReadSettings then brings back
 * into the variables. The way back is not a mirror of the way out: addresses return in the form
 * they were shown in, and a port too large for an int returns as 0.
 */
#include "UiSupport.h"
#include "ui/IpAddressEdit.h"

#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <array>

namespace {

struct AddressCase
{
    QString stored;
    QStringList shown; // the four fields, leftmost first
    QString readBack;
};

TEST(FieldTransfer, AddressesShowAsTheParserReadsThemAndComeBackAsPlainDottedQuads)
{
    const AddressCase cases[] = {
        {QStringLiteral("010.001.000.005"), {"10", "1", "0", "5"}, QStringLiteral("10.1.0.5")},
        {QStringLiteral("abc"), {"0", "0", "0", "0"}, QStringLiteral("0.0.0.0")},
        {QStringLiteral("300.1.2.3"), {"44", "1", "2", "3"}, QStringLiteral("44.1.2.3")},
        {QStringLiteral("192.168.1.100"),
         {"192", "168", "1", "100"},
         QStringLiteral("192.168.1.100")},
        {QString(), {"0", "0", "0", "0"}, QStringLiteral("0.0.0.0")},
        {QStringLiteral("1..2"), {"1", "0", "2", "0"}, QStringLiteral("1.0.2.0")},
        {QStringLiteral("255.255.255.255"),
         {"255", "255", "255", "255"},
         QStringLiteral("255.255.255.255")},
    };
    for (const AddressCase &c : cases) {
        // Each case in slot 2, the others empty, so that a mix-up of slots shows.
        BoundDialog dialog(0, {QString(), QString(), c.stored, QString(), QString()});
        dialog.ShowSettings();
        EXPECT_EQ(dialog.fieldTexts(2), c.shown) << c.stored.toStdString();
        dialog.ReadSettings();
        EXPECT_EQ(dialog.m_strClientAddress[2], c.readBack) << c.stored.toStdString();
        // An empty stored address does not come back empty: it is shown as zeros and read as such.
        EXPECT_EQ(dialog.m_strClientAddress[1], QStringLiteral("0.0.0.0"));
    }
}

// A negative port is shown as its unsigned 32-bit value: -1 becomes 4294967295. That exceeds the
// largest int, 2147483647, so it reads back as 0 and not as -1.
struct PortCase
{
    int stored;
    QString shown;
    int readBack;
};

TEST(FieldTransfer, PortsShowUnsignedAndReadBackSigned)
{
    const PortCase cases[] = {
        {-1, QStringLiteral("4294967295"), 0},
        {0, QStringLiteral("0"), 0},
        {65535, QStringLiteral("65535"), 65535},
        {70000, QStringLiteral("70000"), 70000},
        {2147483647, QStringLiteral("2147483647"), 2147483647},
        {-2147483647 - 1, QStringLiteral("2147483648"), 0},
    };
    for (const PortCase &c : cases) {
        // The value goes to the server and to slot 3 only, so that the check of slot 2 below
        // catches a shifted index.
        BoundDialog dialog(c.stored, {}, {0, 0, 0, c.stored, 0});
        dialog.ShowSettings();
        EXPECT_EQ(dialog.m_editServerPort->text(), c.shown);
        EXPECT_EQ(dialog.m_editClientPort[3]->text(), c.shown);
        dialog.ReadSettings();
        EXPECT_EQ(dialog.m_nServerPort, c.readBack) << c.stored;
        EXPECT_EQ(dialog.m_nClientPort[3], c.readBack) << c.stored;
        EXPECT_EQ(dialog.m_nClientPort[2], 0);
    }
}

TEST(FieldTransfer, ReadsWhatTheOperatorLeftInTheFields)
{
    // Leading zeros do not count, and 2147483647 is the largest number that is read; one more
    // gives 0 instead of wrapping round to a negative port.
    const std::pair<QString, int> typed[] = {
        {QString(), 0},
        {QStringLiteral("80"), 80},
        {QStringLiteral("0080"), 80},
        {QStringLiteral("2147483647"), 2147483647},
        {QStringLiteral("2147483648"), 0},
        {QStringLiteral("99999999999999999999"), 0},
    };
    BoundDialog dialog;
    dialog.ShowSettings();
    for (const auto &[text, value] : typed) {
        dialog.m_editClientPort[0]->setText(text);
        dialog.ReadSettings();
        EXPECT_EQ(dialog.m_nClientPort[0], value) << text.toStdString();
    }

    // Blank address fields read as 0, and disabled controls are read as enabled ones are.
    IpAddressEdit *address = dialog.m_ipClient[4];
    // Disabling the control disables its child fields with it, as Qt does for any child widget.
    address->setEnabled(false);
    address->field(0)->setText(QStringLiteral("10"));
    for (int k = 1; k < IpAddressEdit::kFieldCount; ++k) {
        address->field(k)->clear();
    }
    dialog.ReadSettings();
    EXPECT_EQ(dialog.m_strClientAddress[4], QStringLiteral("10.0.0.0"));
    address->field(0)->clear();
    dialog.ReadSettings();
    EXPECT_EQ(dialog.m_strClientAddress[4], QStringLiteral("0.0.0.0"));
}

TEST(FieldTransfer, LeavesTheStatusTextsAlone)
{
    BoundDialog dialog(1234, {QStringLiteral("1.2.3.4")}, {5678});
    const QString status = QStringLiteral("Running...\r\nPackets: Cnt=3, Size=12");
    dialog.m_staticServerStatus->setText(status);
    dialog.m_editClientStatus[0]->setText(QStringLiteral("Run"));
    dialog.ShowSettings();
    dialog.ReadSettings();
    EXPECT_EQ(dialog.m_staticServerStatus->text(), status);
    EXPECT_EQ(dialog.m_editClientStatus[0]->text(), QStringLiteral("Run"));
    // This status was never set, so any text here would have come from the transfer.
    EXPECT_EQ(dialog.m_editClientStatus[1]->text(), QString());
}

} // namespace
