// The window's menu and its one command of the program's own, the About box. Window managers
// do not let a program add to the window menu, so the About item is on the window's context
// menu (a right click on the window outside the fields), whose choice reaches OnSysCommand as
// the window menu's would.

#include "ui/AboutBox.h"
#include "ui/CTresqualDlg.h"
#include "ui/ResourceIds.h"
#include "ui/StringTable.h"

#include <QContextMenuEvent>
#include <QMenu>

void CTresqualDlg::contextMenuEvent(QContextMenuEvent *event)
{
    const QString aboutText = LoadResourceString(IDS_ABOUTBOX);
    if (aboutText.isEmpty()) {
        event->ignore();
        return;
    }
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("windowMenu"));
    QAction *about = menu.addAction(aboutText);
    // The command runs once the menu has closed, as a window-menu command does.
    if (menu.exec(event->globalPos()) == about) {
        OnSysCommand(IDM_ABOUTBOX, 0);
    }
}

void CTresqualDlg::OnSysCommand(unsigned id, long long)
{
    // The low four bits of a window-menu command are the system's own.
    if ((id & 0xFFF0u) == IDM_ABOUTBOX) {
        AboutBox about(this, m_hIcon);
        about.exec();
    }
    // The standard commands (move, size, minimise, restore, close) belong to the window
    // manager, which carries them out itself: none of them comes here.
}
