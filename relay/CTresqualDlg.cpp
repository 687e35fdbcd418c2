#include "relay/CTresqualDlg.h"

#include "ui/ResourceIds.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimerEvent>

CTresqualDlg::CTresqualDlg(int serverPort, const QString clientAddresses[kClientCount],
                           const int clientPorts[kClientCount])
    : QDialog(nullptr)
    , m_nServerPort(serverPort)
{
    m_hIcon = QIcon(QStringLiteral(":/res/tresqual.png"));
    for (int i = 0; i < kClientCount; ++i) {
        m_strClientAddress[i] = clientAddresses[i];
        m_nClientPort[i] = clientPorts[i];
    }
}

// Everything the window opened is released by OnDestroy; what is left here is only the
// member objects, which release themselves (a watcher thread is never left running).
CTresqualDlg::~CTresqualDlg() = default;

int CTresqualDlg::DoModal()
{
    CreateControls();
    OnInitDialog();
    const int result = m_bEndedDuringInit ? static_cast<int>(QDialog::Rejected) : exec();
    OnDestroy();
    return result;
}

void CTresqualDlg::ConnectHandlers()
{
    connect(m_btnStartStop, &QPushButton::clicked, this, &CTresqualDlg::OnBnClickedStartStop);
    void (CTresqualDlg::*const connectHandlers[kClientCount])() = {
        &CTresqualDlg::OnBnClickedConnect1, &CTresqualDlg::OnBnClickedConnect2,
        &CTresqualDlg::OnBnClickedConnect3, &CTresqualDlg::OnBnClickedConnect4,
        &CTresqualDlg::OnBnClickedConnect5};
    for (int i = 0; i < kClientCount; ++i) {
        // clicked comes from the operator only: setting the state from code raises none.
        connect(m_chkConnect[i], &QCheckBox::clicked, this, connectHandlers[i]);
    }
}

void CTresqualDlg::EndDialog(int result)
{
    if (!isVisible()) {
        // Not yet in the modal loop: keep exec() from starting it at all.
        m_bEndedDuringInit = true;
        setResult(result);
        return;
    }
    done(result);
}

void CTresqualDlg::MessageBox(const QString &text, const QString &caption, QMessageBox::Icon icon)
{
    QMessageBox box(icon, caption, text, QMessageBox::Ok, this);
    box.exec();
}

bool CTresqualDlg::event(QEvent *event)
{
    if (event->type() == WM_SOURCE_ACCEPT) {
        OnSourceAccept(0, 0);
        return true;
    }
    return QDialog::event(event);
}

void CTresqualDlg::timerEvent(QTimerEvent *event)
{
    OnTimer(event->timerId());
}

// Enter ends the dialog as Esc does, except on the focused Start/Stop button, which it
// presses: no button of this window is its default.
void CTresqualDlg::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool plain =
        event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
    if (enter && plain && focusWidget() != m_btnStartStop) {
        done(QDialog::Accepted);
        return;
    }
    QDialog::keyPressEvent(event);
}
