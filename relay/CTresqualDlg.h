#pragma once

#include "relay/AcceptEvent.h"
#include "relay/DrainingLinks.h"
#include "relay/PacketJournal.h"
#include "relay/ScoreboardLink.h"
#include "relay/SocketWatch.h"
#include "relay/UniqueFd.h"

#include <QDialog>
#include <QIcon>
#include <QMessageBox>
#include <QString>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>

class IpAddressEdit;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

constexpr int kClientCount = 5;

// The main window and the owner of all of the relay's run-time state: the settings, every
// socket, the accept event and its watcher thread, and the packet journal. Everything runs
// on the window thread, except AcceptWatcherThread, which reads m_bStopWatcher and
// m_hAcceptEvent and posts WM_SOURCE_ACCEPT to this object.
class CTresqualDlg : public QDialog, protected PacketJournal
{
    Q_OBJECT

public:
    CTresqualDlg(int serverPort, const QString clientAddresses[kClientCount],
                 const int clientPorts[kClientCount]);
    ~CTresqualDlg() override;

    // Creates the window from its template, initialises it, runs it modally and tears it
    // down once, however it ended. Returns QDialog::Accepted or QDialog::Rejected.
    int DoModal();

    // The settings record: shown in the controls at start-up, read back from them at each
    // Start and at teardown, and stored by the application after the run.
    int m_nServerPort;                        // TCP port the source connects to
    QString m_strClientAddress[kClientCount]; // scoreboard i's dotted-quad IPv4 address
    int m_nClientPort[kClientCount];          // scoreboard i's TCP port

protected:
    // Window: template, binding, field transfer, About box (ui/).
    void CreateControls();
    void DoDataExchange();
    // Connects the controls' signals to their handlers, once the controls are bound.
    void ConnectHandlers();
    void ShowSettings();
    void ReadSettings();
    void OnInitDialog();
    void OnDestroy();
    // Ends the modal run with result (as Enter, Esc or the close box do).
    void EndDialog(int result);
    // Carries out a window-menu command: 0x0010..0x001F open the About box.
    void OnSysCommand(unsigned id, long long lParam);
    // The window's menu, whose one item is "&About Tresqual...".
    void contextMenuEvent(QContextMenuEvent *event) override;

    // Source listener and accept watcher.
    bool InitNetwork(QString &error);
    static void AcceptWatcherThread(CTresqualDlg *dialog);
    bool CreateServerSocket(int port, QString &error);
    long long OnSourceAccept(unsigned long long wParam, long long lParam);
    // After an accept: lets a further waiting connection signal the event again.
    void RearmAcceptEvent();
    void CloseAllSockets();

    // Server control, receive pump and fan-out.
    void OnBnClickedStartStop();
    void OnTimer(int timerId);
    bool ReceiveAndForward();
    // Receives what the source has sent, as a tick does, as soon as it arrives.
    void OnSourceReadable();
    // Up to 100 receives, stopping at the first that takes nothing.
    void ReceiveBurst();
    // Makes connection the source, watched for data.
    void AdoptSource(UniqueFd connection);
    // Closes the source connection, if any.
    void CloseSource();
    void UpdateServerStatus();
    void UpdateClientStatus(int i);
    // Makes socket scoreboard i's live link, which from now on gets every new chunk.
    void JoinClientLink(int i, UniqueFd socket);
    // Closes scoreboard i's link and frees its slot; what it had yet to send is dropped.
    void CloseClientLink(int i);
    // Frees scoreboard i's slot; the link closes once it has sent what it had yet to send.
    void RetireClientLink(int i);
    // Sends scoreboard i what it could not take before; closes the link if it is dead.
    void FlushClientLink(int i);

    // Scoreboard links.
    void OnBnClickedConnect1();
    void OnBnClickedConnect2();
    void OnBnClickedConnect3();
    void OnBnClickedConnect4();
    void OnBnClickedConnect5();
    void OnBnClickedConnect(int i);
    bool ConnectClient(int i);
    static bool ConnectSocket(QString address, int port, UniqueFd &socket, QString &error);
    bool ReplayJournal(int socket, QString &error);

    // Shows a modal box owned by this window with one OK button.
    void MessageBox(const QString &text, const QString &caption, QMessageBox::Icon icon);

    bool event(QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

    QIcon m_hIcon;                                    // the window's icon, also the About box's
    QLineEdit *m_editServerPort = nullptr;            // IDC_SERVER_PORT: the server port (digits)
    QPushButton *m_btnStartStop = nullptr;            // IDC_START: reads "Start" or "Stop"
    QLabel *m_staticServerStatus = nullptr;           // IDC_SERVER_STATUS: the two-line status
    IpAddressEdit *m_ipClient[kClientCount] = {};     // IDC_IPADDRESS1+i: scoreboard i's address
    QLineEdit *m_editClientPort[kClientCount] = {};   // IDC_CLIENT_PORT1+i: its port (digits)
    QCheckBox *m_chkConnect[kClientCount] = {};       // IDC_CONNECT1+i: its "Connect" box
    QLineEdit *m_editClientStatus[kClientCount] = {}; // IDC_CLIENT_STATUS1+i: "Run"/"None"

    UniqueFd m_sockListen;              // the listener while the server runs
    UniqueFd m_sockSource;              // the accepted source connection
    SocketWatch m_notifySourceReadable; // runs OnSourceReadable while a source is connected
    std::unique_ptr<AcceptEvent> m_hAcceptEvent; // tied to m_sockListen; watched by the thread
    bool m_bRunning = false;                     // the server is started
    std::atomic<bool> m_bStopWatcher = false;    // the watcher thread is to end; set once
    QTimer m_acceptRetryTimer; // tries a waiting connection again while descriptors are short
    bool m_bAcceptShortReported = false;       // the operator has been told of the shortage
    ScoreboardLink m_sockClient[kClientCount]; // scoreboard i's live link, once replayed
    // Wakes FlushClientLink while scoreboard i has bytes waiting; idle without a link.
    SocketWatch m_notifyClientWritable[kClientCount];
    DrainingLinks m_drainingLinks; // links closed with the server that still send their rest

    std::thread m_watcherThread;     // runs AcceptWatcherThread from InitNetwork to OnDestroy
    int m_nPumpTimer = 0;            // Qt's number for the IDT_PUMP timer; 0 when not running
    bool m_bEndedDuringInit = false; // OnInitDialog ended the dialog before its modal loop
    bool m_bDestroyed = false;       // OnDestroy has run
};
