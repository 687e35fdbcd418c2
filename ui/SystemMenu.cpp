// The window's menu and the program's own commands on it: the About box and the sources
// allowed. Window managers
// do not let a program add to the window menu, so the About item is on the window's context
// menu (a right click on the window outside the fields), whose choice reaches OnSysCommand as
// the window menu's would.

#include "ui/AboutBox.h"
#include "ui/CTresqualDlg.h"
#include "ui/ResourceIds.h"
#include "ui/SourceAllowDialog.h"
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
    QAction *sources = menu.addAction(LoadResourceString(IDS_SOURCEALLOW));
    // The command runs once the menu has closed, as a window-menu command does.
    const QAction *chosen = menu.exec(event->globalPos());
    if (chosen == about) {
        OnSysCommand(IDM_ABOUTBOX, 0);
    } else if (chosen == sources) {
        OnSysCommand(IDM_SOURCEALLOW, 0);
    }
}

void CTresqualDlg::OnSysCommand(unsigned id, long long)
{
    // The low four bits of a window-menu command are the system's own.
    if ((id & 0xFFF0u) == IDM_ABOUTBOX) {
        AboutBox about(this, m_hIcon);
        about.exec();
    } else if (id == IDM_SOURCEALLOW) {
        SourceAllowDialog dialog(this, m_strSourceAllow);
        if (dialog.exec() == QDialog::Accepted) {
            m_strSourceAllow = dialog.allowList();
            // A running server takes the new list at once; a stopped one at its next Start.
            QString error;
            if (m_pEngine->isRunning()) {
                m_pEngine->Apply(CurrentConfig(), error); // cannot fail: the port stays
            }
            emit settingsApplied();
        }
    }
    // The standard commands (move, size, minimise, restore, close) belong to the window
    // manager, which carries them out itself: none of them comes here.
}
