#pragma once

#include "support/QtPrinters.h"
#include "support/TestDialog.h"
#include "support/Waiting.h"
#include "ui/IpAddressEdit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QString>
#include <QWidget>

// The dialog with the window-side operations open to the window tests as well.
class UiDialog : public TestDialog
{
public:
    using TestDialog::TestDialog;

    using CTresqualDlg::m_hIcon;
    using CTresqualDlg::OnSysCommand;
};

// Shows window and waits until it is the active window, so that keys reach its focus widget.
inline bool showActive(QWidget &window)
{
    window.show();
    window.activateWindow();
    return waitFor([&window] { return window.isActiveWindow(); });
}

// Presses and releases one key on the focused widget, as the keyboard would.
inline void pressKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                     const QString &text = QString())
{
    QWidget *target = QApplication::focusWidget();
    if (!target) {
        return;
    }
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(target, &press);
    if (QWidget *after = QApplication::focusWidget()) {
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
        QApplication::sendEvent(after, &release);
    }
}

// Types text key by key: digits, letters, '.', ',' and space.
inline void typeText(const QString &text)
{
    for (const QChar c : text) {
        int key = Qt::Key_unknown;
        if (c.isDigit()) {
            key = Qt::Key_0 + (c.unicode() - u'0');
        } else if (c.isLetter()) {
            key = Qt::Key_A + (c.toUpper().unicode() - u'A');
        } else if (c == u'.') {
            key = Qt::Key_Period;
        } else if (c == u',') {
            key = Qt::Key_Comma;
        } else if (c == u' ') {
            key = Qt::Key_Space;
        }
        pressKey(key, Qt::NoModifier, QString(c));
    }
}

// The window's controls, bound, with no network and no timer behind them.
struct BoundDialog : UiDialog
{
    explicit BoundDialog(int serverPort = 0, std::array<QString, kClientCount> addresses = {},
                         std::array<int, kClientCount> ports = {})
        : UiDialog(serverPort, addresses, ports)
    {
        CreateControls();
        DoDataExchange();
    }

    // The texts of scoreboard i's four address fields, leftmost first.
    QStringList fieldTexts(int i) const
    {
        QStringList texts;
        for (int k = 0; k < IpAddressEdit::kFieldCount; ++k) {
            texts << m_ipClient[i]->field(k)->text();
        }
        return texts;
    }
};
