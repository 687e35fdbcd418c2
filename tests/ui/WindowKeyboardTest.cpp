/*
 * Checks the main window's tab order and the keys that end it. tabStops gives the widgets expected
 * to take the focus, in order. The tests send keys with pressKey, which acts on whichever widget
 * has the focus, so the window must be active first.
 */
#include "UiSupport.h"
#include "ui/IpAddressEdit.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// The window's keyboard stops in tab order: what has the focus after each Tab.
QList<QWidget *> tabStops(UiDialog &dialog)
{
    QList<QWidget *> stops = {dialog.m_editServerPort, dialog.m_btnStartStop};
    for (int i = 0; i < kClientCount; ++i) {
        stops << dialog.m_ipClient[i]->field(0) << dialog.m_editClientPort[i]
              << dialog.m_chkConnect[i] << dialog.m_editClientStatus[i];
    }
    return stops;
}

TEST(WindowKeyboard, TabVisitsTheControlsInTemplateOrderBothWays)
{
    UiDialog dialog;
    dialog.open();
    ASSERT_TRUE(showActive(dialog));
    const QList<QWidget *> stops = tabStops(dialog);
    EXPECT_EQ(QApplication::focusWidget(), stops.first()); // the first control has the focus

    // The last Tab wraps round: at n = stops.size() the remainder is 0, the first stop, and the
    // Backtab loop below starts from there.
    for (qsizetype n = 1; n <= stops.size(); ++n) {
        pressKey(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), stops[n % stops.size()]) << n;
    }
    for (qsizetype n = stops.size() - 1; n >= 0; --n) {
        pressKey(Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), stops[n]) << n;
    }
}

TEST(WindowKeyboard, EnterOrEscInAnAddressFieldEndsTheWindow)
{
    for (const int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        UiDialog dialog;
        dialog.open();
        ASSERT_TRUE(showActive(dialog));
        dialog.m_ipClient[1]->field(2)->setFocus();
        // Qt marks the keypad's Enter with KeypadModifier; QDialog accepts Enter with that
        // modifier or with none.
        pressKey(key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        EXPECT_FALSE(dialog.isVisible()) << key;
        EXPECT_EQ(dialog.result(), key == Qt::Key_Escape ? QDialog::Rejected : QDialog::Accepted);
    }
}

} // namespace
