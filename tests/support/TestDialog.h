#pragma once

#include "relay/CTresqualDlg.h"

#include <QString>

#include <array>

// The real dialog with its members and operations open to tests. open() brings the window
// up as DoModal does, but shown without a modal loop of its own, so that a test drives it
// from its own loop (waitFor, answerNextBox); teardown runs once, at the latest when the
// object goes.
class TestDialog : public CTresqualDlg
{
public:
    explicit TestDialog(int serverPort = 0, std::array<QString, kClientCount> addresses = {},
                        std::array<int, kClientCount> ports = {1234, 1234, 1234, 1234, 1234})
        : CTresqualDlg(serverPort, addresses.data(), ports.data())
    {}
    ~TestDialog() override { OnDestroy(); }

    void open()
    {
        CreateControls();
        OnInitDialog();
        show();
    }

    // Stops the pump's timer and the source's data notifications, so that the test makes
    // each receive burst itself (OnTimer, OnSourceReadable). Call it once a source is accepted.
    void holdReceives()
    {
        killTimer(m_nPumpTimer);
        m_nPumpTimer = 0;
        m_notifySourceReadable.setEnabled(false);
    }

    using CTresqualDlg::CloseAllSockets;
    using CTresqualDlg::ConnectClient;
    using CTresqualDlg::ConnectSocket;
    using CTresqualDlg::CreateControls;
    using CTresqualDlg::CreateServerSocket;
    using CTresqualDlg::DoDataExchange;
    using CTresqualDlg::InitNetwork;
    using CTresqualDlg::JournalAppend;
    using CTresqualDlg::JournalClear;
    using CTresqualDlg::OnBnClickedStartStop;
    using CTresqualDlg::OnDestroy;
    using CTresqualDlg::OnInitDialog;
    using CTresqualDlg::OnSourceAccept;
    using CTresqualDlg::OnSourceReadable;
    using CTresqualDlg::OnTimer;
    using CTresqualDlg::ReadSettings;
    using CTresqualDlg::ReceiveAndForward;
    using CTresqualDlg::ReplayJournal;
    using CTresqualDlg::ShowSettings;

    using CTresqualDlg::m_bEndedDuringInit;
    using CTresqualDlg::m_bRunning;
    using CTresqualDlg::m_bStopWatcher;
    using CTresqualDlg::m_btnStartStop;
    using CTresqualDlg::m_chkConnect;
    using CTresqualDlg::m_editClientPort;
    using CTresqualDlg::m_editClientStatus;
    using CTresqualDlg::m_editServerPort;
    using CTresqualDlg::m_hAcceptEvent;
    using CTresqualDlg::m_ipClient;
    using CTresqualDlg::m_nJournalBytes;
    using CTresqualDlg::m_nJournalCount;
    using CTresqualDlg::m_pJournalHead;
    using CTresqualDlg::m_pJournalTail;
    using CTresqualDlg::m_sockClient;
    using CTresqualDlg::m_sockListen;
    using CTresqualDlg::m_sockSource;
    using CTresqualDlg::m_staticServerStatus;
};
