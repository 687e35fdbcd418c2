#include "ui/CTresqualDlg.h"

#include "ui/PaintThreads.h"
#include "ui/ResourceIds.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimerEvent>

CTresqualDlg::CTresqualDlg(int serverPort, const QString clientAddresses[kClientCount],
                           const int clientPorts[kClientCount], std::unique_ptr<RelayEngine> engine)
    : QDialog(nullptr)
    , m_nServerPort(serverPort)
    , m_pEngine(engine ? std::move(engine) : std::make_unique<RelayEngine>())
{
    startPaintThreadsAhead();
    m_hIcon = QIcon(QStringLiteral(":/res/tresqual.png"));
    for (int i = 0; i < kClientCount; ++i) {
        m_strClientAddress[i] = clientAddresses[i];
        m_strGivenAddress[i] = clientAddresses[i];
        m_nClientPort[i] = clientPorts[i];
        // A scoreboard that was linked and went away is linked again while its box is ticked.
        m_pEngine->SetRelink(i, RelayEngine::Relink::AfterLive);
    }
}

// Everything the window opened is released by OnDestroy; what is left here is only the
// member objects, which release themselves (the engine ends its watcher thread).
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
        // toggled, not clicked: an assistive tool's toggle action changes the state without a
        // click, and must link or unlink as the mouse does. The program's own changes go
        // through SetConnectChecked, which raises nothing.
        connect(m_chkConnect[i], &QCheckBox::toggled, this, connectHandlers[i]);
    }
    // A server that goes on listening tells the source's close in its status line.
    connect(m_pEngine.get(), &RelayEngine::sourceClosed, this, [this] {
        m_sourceClosedAt = QTime::currentTime();
        WakeTick();
    });
    connect(m_pEngine.get(), &RelayEngine::sourceAccepted, this,
            [this] { m_sourceClosedAt = QTime(); });
    // Queued: a box never opens inside the engine's own call.
    connect(m_pEngine.get(), &RelayEngine::failed, this, &CTresqualDlg::OnRelayFailure,
            Qt::QueuedConnection);
    // What the tick shows changes with these; it is the tick that shows it.
    connect(m_pEngine.get(), &RelayEngine::serverStateChanged, this, &CTresqualDlg::WakeTick);
    connect(m_pEngine.get(), &RelayEngine::sourceStateChanged, this, &CTresqualDlg::WakeTick);
    connect(m_pEngine.get(), &RelayEngine::journalChanged, this, &CTresqualDlg::WakeTick);
    connect(m_pEngine.get(), &RelayEngine::linkStateChanged, this, &CTresqualDlg::WakeTick);
    m_staticServerStatus->installEventFilter(this);
    for (QLineEdit *cell : m_editClientStatus) {
        cell->installEventFilter(this);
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

bool CTresqualDlg::IsCommandBlocked() const
{
    // The dialog is itself modal while DoModal runs; any other modal window is in front of it.
    const QWidget *modal = QApplication::activeModalWidget();
    return m_bShowingFailures || (modal && modal != this);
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
