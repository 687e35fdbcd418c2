#include "ui/IpAddressEdit.h"
#include "UiSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>

#include <gtest/gtest.h>

namespace {

using Bytes = std::array<std::uint8_t, 4>;

// The control between two other fields in a window of its own, shown and active, with the
// address 0.0.0.0 as the window shows a stored empty address.
class IpAddressEditTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_before = new QLineEdit(&m_window);
        m_edit = new IpAddressEdit(&m_window);
        m_after = new QLineEdit(&m_window);
        m_before->move(0, 0);
        m_edit->setGeometry(0, 30, 200, 26);
        m_after->move(0, 60);
        m_edit->setAddress(0);
        ASSERT_TRUE(showActive(m_window));
    }

    QLineEdit *field(int k) const { return m_edit->field(k); }

    QStringList texts() const
    {
        QStringList all;
        for (int k = 0; k < IpAddressEdit::kFieldCount; ++k) {
            all << field(k)->text();
        }
        return all;
    }

    // The field with the focus, 0..3, or -1 when it is elsewhere.
    int focusedField() const
    {
        for (int k = 0; k < IpAddressEdit::kFieldCount; ++k) {
            if (field(k)->hasFocus()) {
                return k;
            }
        }
        return -1;
    }

    // Tabs into the control from the field before it.
    void tabIn()
    {
        m_before->setFocus();
        pressKey(Qt::Key_Tab);
    }

    QWidget m_window;
    QLineEdit *m_before = nullptr;
    IpAddressEdit *m_edit = nullptr;
    QLineEdit *m_after = nullptr;
};

TEST_F(IpAddressEditTest, ShowsZerosAndReadsBlankFieldsAsZero)
{
    m_edit->setAddress(0xC0A80164);
    EXPECT_EQ(texts(), QStringList({"192", "168", "1", "100"}));
    EXPECT_EQ(m_edit->address(), (Bytes{192, 168, 1, 100}));
    m_edit->setAddress(0x0A000000);
    EXPECT_EQ(texts(), QStringList({"10", "0", "0", "0"}));
    field(1)->clear();
    field(3)->clear();
    EXPECT_EQ(m_edit->address(), (Bytes{10, 0, 0, 0}));
}

struct TypingCase
{
    QString keys;
    QStringList fields;
    int focusAfter;
};

TEST_F(IpAddressEditTest, TypingMovesOnAtADotOrAFullFieldAndRefusesNumbersAbove255)
{
    const TypingCase cases[] = {
        // A full field moves on, and the dot typed after it is not taken again.
        {QStringLiteral("192.168.1.100"), {"192", "168", "1", "100"}, 3},
        {QStringLiteral("192168001100"), {"192", "168", "001", "100"}, 3},
        {QStringLiteral("10.0.0.5"), {"10", "0", "0", "5"}, 3},
        // A dot in a field entered by a dot moves on again.
        {QStringLiteral("10..5"), {"10", "0", "5", "0"}, 2},
        // A third digit that would pass 255 is refused, and the field stays.
        {QStringLiteral("300"), {"30", "0", "0", "0"}, 0},
        {QStringLiteral("256.2"), {"25", "2", "0", "0"}, 1},
        {QStringLiteral("1.2.3.4.5.6"), {"1", "2", "3", "45"}, 3},
        // Nothing but digits goes in.
        {QStringLiteral("1a b,2"), {"12", "0", "0", "0"}, 0},
    };
    for (const TypingCase &c : cases) {
        m_edit->setAddress(0);
        tabIn();
        ASSERT_EQ(focusedField(), 0);
        typeText(c.keys);
        EXPECT_EQ(texts(), c.fields) << c.keys.toStdString();
        EXPECT_EQ(focusedField(), c.focusAfter) << c.keys.toStdString();
    }
}

TEST_F(IpAddressEditTest, BackspaceAndArrowsCrossBetweenFields)
{
    tabIn();
    typeText(QStringLiteral("10.20."));
    ASSERT_EQ(focusedField(), 2);
    pressKey(Qt::Key_Backspace); // deletes the selected 0: the field is now empty
    EXPECT_EQ(field(2)->text(), QString());
    pressKey(Qt::Key_Backspace); // in an empty field: back to the end of the one before
    EXPECT_EQ(focusedField(), 1);
    EXPECT_EQ(field(1)->cursorPosition(), 2);
    pressKey(Qt::Key_Backspace);
    EXPECT_EQ(field(1)->text(), QStringLiteral("2"));
    pressKey(Qt::Key_Left);
    pressKey(Qt::Key_Left); // at the start: to the end of field 0
    EXPECT_EQ(focusedField(), 0);
    EXPECT_EQ(field(0)->cursorPosition(), 2);
    pressKey(Qt::Key_Right); // at the end: to the start of field 1
    EXPECT_EQ(focusedField(), 1);
    EXPECT_EQ(field(1)->cursorPosition(), 0);
    typeText(QStringLiteral("1"));
    EXPECT_EQ(texts(), QStringList({"10", "12", "", "0"}));
    EXPECT_EQ(m_edit->address(), (Bytes{10, 12, 0, 0}));

    // Backspace in the first field goes nowhere.
    field(0)->setFocus();
    field(0)->setCursorPosition(0);
    pressKey(Qt::Key_Backspace);
    EXPECT_EQ(focusedField(), 0);
    EXPECT_EQ(field(0)->text(), QStringLiteral("10"));
}

TEST_F(IpAddressEditTest, IsOneTabStop)
{
    tabIn();
    EXPECT_EQ(focusedField(), 0);
    pressKey(Qt::Key_Tab);
    EXPECT_TRUE(m_after->hasFocus());
    pressKey(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focusedField(), 0); // entering backwards lands on the first field too
    pressKey(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(m_before->hasFocus());

    // From any field, Tab and Shift+Tab leave the control.
    for (int k = 0; k < IpAddressEdit::kFieldCount; ++k) {
        field(k)->setFocus();
        pressKey(Qt::Key_Tab);
        EXPECT_TRUE(m_after->hasFocus()) << k;
        field(k)->setFocus();
        pressKey(Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_TRUE(m_before->hasFocus()) << k;
    }

    // Focus given to the control itself goes to its first field.
    m_edit->setFocus();
    EXPECT_EQ(focusedField(), 0);
}

struct PasteCase
{
    QString clipboard;
    QStringList fields;
};

TEST_F(IpAddressEditTest, PastingADottedQuadFillsAllFourFields)
{
    const PasteCase cases[] = {
        {QStringLiteral("192.168.1.100"), {"192", "168", "1", "100"}},
        {QStringLiteral("  10.0.0.5\n"), {"10", "0", "0", "5"}},
        {QStringLiteral("010.001.000.005"), {"10", "1", "0", "5"}},
        // Anything else goes into the field as typed text would, or not at all.
        {QStringLiteral("7"), {"1", "2", "73", "4"}},
        {QStringLiteral("300.1.2.3"), {"1", "2", "3", "4"}},
        {QStringLiteral("1.2.3"), {"1", "2", "3", "4"}},
        {QStringLiteral("abc"), {"1", "2", "3", "4"}},
        {QStringLiteral("999"), {"1", "2", "3", "4"}},
    };
    for (const PasteCase &c : cases) {
        m_edit->setAddress(0x01020304);
        field(2)->setFocus();
        field(2)->setCursorPosition(0);
        QGuiApplication::clipboard()->setText(c.clipboard);
        pressKey(Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(texts(), c.fields) << c.clipboard.toStdString();
    }
}

TEST_F(IpAddressEditTest, PasteFromTheFieldsMenuFillsAllFourFieldsToo)
{
    QGuiApplication::clipboard()->setText(QStringLiteral("172.16.0.9"));
    field(1)->setFocus();
    QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(2, 2),
                              field(1)->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(field(1), &request);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QAction *paste = nullptr;
    for (QAction *action : menu->actions()) {
        if (action->text().startsWith(QLatin1String("&Paste"))) {
            paste = action;
        }
    }
    ASSERT_NE(paste, nullptr);
    paste->trigger();
    menu->close();
    EXPECT_EQ(texts(), QStringList({"172", "16", "0", "9"}));
}

} // namespace
