#pragma once

#include "engine/RelayEngine.h"

#include <QDialog>
#include <QIcon>
#include <QMessageBox>
#include <QString>
#include <QTime>

#include <deque>
#include <memory>

class IpAddressEdit;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The main window: the operator's view of the relay engine and its controller. It holds the
// settings and the controls, turns the operator's commands into the engine's, shows the
// engine's state on the 10 ms tick and its failures in message boxes, one at a time and in
// the order they came. It holds no socket. Window thread only.
class CTresqualDlg : public QDialog
{
    Q_OBJECT

public:
    // engine: the relay to observe; null for a new one of kClientCount slots.
    CTresqualDlg(int serverPort, const QString clientAddresses[kClientCount],
                 const int clientPorts[kClientCount], std::unique_ptr<RelayEngine> engine = {});
    ~CTresqualDlg() override;

    // Creates the window from its template, initialises it, runs it modally and tears it
    // down once, however it ended. Returns QDialog::Accepted or QDialog::Rejected.
    int DoModal();

    // The settings record: shown in the controls at start-up, read back from them at each
    // Start and at teardown, and stored by the application after the run.
    int m_nServerPort; // TCP port the source connects to
    // Scoreboard i's dotted-quad IPv4 address; for a row the window cannot show, the address as
    // the settings gave it.
    QString m_strClientAddress[kClientCount];
    int m_nClientPort[kClientCount];  // scoreboard i's TCP port
    QString m_strSourceAllow;         // who may be the source (an address list; empty: anyone)
    int m_nJournalLimitMiB = 1024;    // what the journal keeps, in MiB; 0: no limit
    int m_nSourceTakeoverSeconds = 5; // a source's silence before another address may replace it
    // The source's close stops the server and opens a box; otherwise the server goes on
    // listening and the status line tells the close.
    bool m_bStopWhenSourceCloses = true;

    // Row i's address as the settings should keep it: what the operator left in its field, or
    // the address the window was given where it stands unchanged and the field could not show
    // it as written (a host name, another kind of board, an IPv6 address).
    QString ClientAddressToStore(int i) const;

signals:
    // The server has just been started with the settings as they now stand: worth keeping.
    void settingsApplied();

protected:
    // Window: template, binding, field transfer, About box.
    void CreateControls();
    void DoDataExchange();
    // Connects the controls' and the engine's signals to their handlers.
    void ConnectHandlers();
    void ShowSettings();
    void ReadSettings();
    // Reads row i's address and port fields into the settings.
    void ReadClientSettings(int i);
    // Whether row i's address is one the window cannot show or link (IsForeignRowAddress): its
    // field and its Connect box stay disabled, and its address is never read from the field.
    bool IsForeignRow(int i) const;
    void OnInitDialog();
    void OnDestroy();
    // Ends the modal run with result (as Enter, Esc or the close box do).
    void EndDialog(int result);
    // Carries out a window-menu command: 0x0010..0x001F open the About box, 0x0030 asks for
    // the sources allowed.
    void OnSysCommand(unsigned id, long long lParam);
    // What the settings and the ticked boxes ask of the engine. A list of allowed sources that
    // cannot be read lets nobody in, until the operator corrects it.
    RelayConfig CurrentConfig() const;
    // Tells the operator when the allowed sources cannot be read, naming the entry at fault.
    void CheckSourceAllowList();
    // The window's menu: "&About Tresqual..." and "Allowed sources...".
    void contextMenuEvent(QContextMenuEvent *event) override;

    // Server control and status.
    void OnBnClickedStartStop();
    // The tick: shows the engine's state. A tick that finds nothing changed pauses the tick,
    // so that an idle window never wakes; WakeTick starts it again.
    void OnTimer(int timerId);
    // Each true when its text changed.
    bool UpdateServerStatus();
    bool UpdateClientStatus(int i);
    // Starts the paused tick: what it shows has changed, or may have.
    void WakeTick();
    // Sets the button's text and which fields are locked after the server's state.
    void ShowServerState(bool running);

    // Scoreboard links.
    void OnBnClickedConnect1();
    void OnBnClickedConnect2();
    void OnBnClickedConnect3();
    void OnBnClickedConnect4();
    void OnBnClickedConnect5();
    void OnBnClickedConnect(int i);
    // Ticks or unticks box i without running its handler.
    void SetConnectChecked(int i, bool checked);

    // Failures: each is queued and shown in turn.
    void OnRelayFailure(const RelayFailure &failure);
    // Shows the queued failures, one box after the other, unless a box is open already.
    void ShowFailures();
    // Shows a modal box owned by this window with one OK button. Tests replace it.
    virtual void MessageBox(const QString &text, const QString &caption, QMessageBox::Icon icon);
    // True while a box or another modal window stands in front of this one: no command of the
    // operator's is taken then, by whatever route it comes.
    bool IsCommandBlocked() const;

    void timerEvent(QTimerEvent *event) override;
    // Gives the status line and the cells their tips, with the engine's figures as they are
    // when the tip is asked for.
    bool eventFilter(QObject *watched, QEvent *event) override;
    QString ServerStatusTip() const;
    QString ClientStatusTip(int i) const;
    void keyPressEvent(QKeyEvent *event) override;

    QIcon m_hIcon;                                    // the window's icon, also the About box's
    QLineEdit *m_editServerPort = nullptr;            // IDC_SERVER_PORT: the server port (digits)
    QPushButton *m_btnStartStop = nullptr;            // IDC_START: reads "Start" or "Stop"
    QLabel *m_staticServerStatus = nullptr;           // IDC_SERVER_STATUS: the two-line status
    IpAddressEdit *m_ipClient[kClientCount] = {};     // IDC_IPADDRESS1+i: scoreboard i's address
    QLineEdit *m_editClientPort[kClientCount] = {};   // IDC_CLIENT_PORT1+i: its port (digits)
    QCheckBox *m_chkConnect[kClientCount] = {};       // IDC_CONNECT1+i: its "Connect" box
    QLineEdit *m_editClientStatus[kClientCount] = {}; // IDC_CLIENT_STATUS1+i: "Run"/"None"/"Init"

    QString m_strGivenAddress[kClientCount]; // scoreboard i's address as the settings gave it
    std::unique_ptr<RelayEngine> m_pEngine;  // the relay; shut down by OnDestroy
    bool m_bShownRunning = false;            // the controls show a running server
    std::deque<RelayFailure> m_failures;     // reported and not yet shown, oldest first
    bool m_bShowingFailures = false;         // a failure's box is open
    QTime m_sourceClosedAt; // the source's close, while the server listens for the next one
    int m_nPumpTimer = 0;   // Qt's number for the IDT_PUMP timer; 0 while paused
    bool m_bEndedDuringInit = false; // OnInitDialog ended the dialog before its modal loop
    bool m_bDestroyed = false;       // OnDestroy has run
};
