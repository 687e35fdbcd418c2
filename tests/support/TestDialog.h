#pragma once

#include "support/TestEngine.h"
#include "ui/CTresqualDlg.h"

#include <QString>

#include <array>
#include <new>

// The real dialog with its members and operations open to tests, observing a TestEngine.
// open() brings the window up as DoModal does, but shown without a modal loop of its own, so
// that a test drives it from its own loop (waitFor, answerNextBox); teardown runs once, at the
// latest when the object goes.
class TestDialog : public CTresqualDlg
{
public:
    explicit TestDialog(int serverPort = 0, std::array<QString, kClientCount> addresses = {},
                        std::array<int, kClientCount> ports = {1234, 1234, 1234, 1234, 1234})
        : CTresqualDlg(serverPort, addresses.data(), ports.data(), std::make_unique<TestEngine>())
    {}
    ~TestDialog() override { OnDestroy(); }

    void open()
    {
        CreateControls();
        OnInitDialog();
        show();
    }

    TestEngine &engine() const { return static_cast<TestEngine &>(*m_pEngine); }

    using CTresqualDlg::CreateControls;
    using CTresqualDlg::DoDataExchange;
    using CTresqualDlg::OnBnClickedStartStop;
    using CTresqualDlg::OnDestroy;
    using CTresqualDlg::OnInitDialog;
    using CTresqualDlg::OnSysCommand;
    using CTresqualDlg::OnTimer;
    using CTresqualDlg::ReadSettings;
    using CTresqualDlg::ShowSettings;

    using CTresqualDlg::m_bEndedDuringInit;
    using CTresqualDlg::m_btnStartStop;
    using CTresqualDlg::m_chkConnect;
    using CTresqualDlg::m_editClientPort;
    using CTresqualDlg::m_editClientStatus;
    using CTresqualDlg::m_editServerPort;
    using CTresqualDlg::m_hIcon;
    using CTresqualDlg::m_ipClient;
    using CTresqualDlg::m_nPumpTimer;
    using CTresqualDlg::m_staticServerStatus;

    // The next message boxes find no memory to be built in.
    int failBoxes = 0;

protected:
    void MessageBox(const QString &text, const QString &caption, QMessageBox::Icon icon) override
    {
        if (failBoxes > 0) {
            --failBoxes;
            throw std::bad_alloc();
        }
        CTresqualDlg::MessageBox(text, caption, icon);
    }
};
