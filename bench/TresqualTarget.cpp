/*
 * Drives the dialog through its own widgets. openLinked() makes a scoreboard for each row, fills
 * in addresses, ports and boxes, clicks Start and waits until the links are up; close() clicks the
 * same button to stop. A timer started in the constructor answers message boxes meanwhile, except
 * during runFor(), which pauses it and looks for a box once afterwards.
 */
#include "TresqualTarget.h"

#include "support/Loopback.h"
#include "ui/IpAddressEdit.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace {

constexpr std::uint32_t kLoopbackAddress = 0x7F000001;
constexpr auto kBoxPollInterval = std::chrono::milliseconds(50);
constexpr auto kSetUpDeadline = std::chrono::seconds(10);

} // namespace

TresqualTarget::TresqualTarget(Checks &checks)
    : m_checks(checks)
{
    m_dialog.open();
    QObject::connect(&m_boxPoller, &QTimer::timeout, [this] { answerBoxes(); });
    m_boxPoller.start(kBoxPollInterval);
}

// Timers also fire in the nested event loop of a box's exec(), so this can close a box while the
// code that opened it is still blocked there.
void TresqualTarget::answerBoxes()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box) {
        return;
    }
    m_checks.expect(false, "Tresqual showed \"" + box->windowTitle().toStdString() +
                               "\": " + box->text().simplified().toStdString());
    box->done(QMessageBox::Ok);
}

bool TresqualTarget::open(Session &session, Expectation expectation, std::string &failure)
{
    return openLinked(session, expectation, kClientCount, failure);
}

// session.boards must come in empty, since row i's scoreboard is looked up as boards[i]. With a
// linkedCount of 2, rows 0 and 1 end up ticked and the later ones unticked, whatever an earlier
// open left.
bool TresqualTarget::openLinked(Session &session, Expectation expectation, int linkedCount,
                                std::string &failure, const std::map<int, int> &otherPorts)
{
    for (int i = 0; i < kClientCount; ++i) {
        session.boards.push_back(std::make_unique<BenchScoreboard>(expectation));
        const auto other = otherPorts.find(i);
        const int port = other != otherPorts.end() ? other->second : session.boards.back()->port();
        m_dialog.m_ipClient[i]->setAddress(kLoopbackAddress);
        m_dialog.m_editClientPort[i]->setText(QString::number(port));
        // With the server stopped a click only sets the box: the link is made by Start.
        if (m_dialog.m_chkConnect[i]->isChecked() != (i < linkedCount)) {
            m_dialog.m_chkConnect[i]->click();
        }
    }
    m_dialog.m_editServerPort->setText(QString::number(loopback::freePort()));
    m_dialog.m_btnStartStop->click();
    if (!m_dialog.isRunning()) {
        failure = "Start did not start the server";
        return false;
    }
    // A link counts only when both ends show it: the scoreboard has its connection and the row's
    // status reads Run.
    const bool linked = runUntil(
        [&] {
            for (int i = 0; i < linkedCount; ++i) {
                if (!session.boards[static_cast<std::size_t>(i)]->connected() ||
                    m_dialog.m_editClientStatus[i]->text() != QStringLiteral("Run")) {
                    return false;
                }
            }
            return true;
        },
        kSetUpDeadline);
    if (!linked) {
        failure = "Start did not link every ticked scoreboard";
        return false;
    }
    session.sourcePort = m_dialog.serverPort();
    return true;
}

void TresqualTarget::clickConnect(int i)
{
    m_dialog.m_chkConnect[i]->click();
}

void TresqualTarget::runFor(std::chrono::milliseconds duration)
{
    // Nothing but the window's own work runs meanwhile: not even the box poller.
    m_boxPoller.stop();
    InProcessTarget::runFor(duration);
    m_boxPoller.start(kBoxPollInterval);
    answerBoxes();
}

void TresqualTarget::close()
{
    // The button both starts and stops, so clicking it with the server stopped would start it.
    if (m_dialog.isRunning()) {
        m_dialog.m_btnStartStop->click();
    }
}
