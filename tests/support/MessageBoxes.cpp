/*
 * Polls the active modal widget every 5 ms and, when it is a visible message box, notes its
 * caption, text and icon, runs the inspection, then presses OK. The two free functions each keep
 * one answerer alive: for a single wait, or for the length of one action.
 */
#include "support/MessageBoxes.h"

#include "support/Waiting.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

#include <utility>

namespace {

// The box whose inspection runs now: it stays for its own answerer, even when the inspection
// runs a loop in which other answerers poll.
QMessageBox *s_boxUnderInspection = nullptr;

} // namespace

BoxAnswerer::BoxAnswerer(std::function<void(const BoxSeen &)> inspect)
    : m_inspect(std::move(inspect))
{
    m_poller.setInterval(5);
    QObject::connect(&m_poller, &QTimer::timeout, [this] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box == s_boxUnderInspection) {
            return;
        }
        const BoxSeen seen{box->windowTitle(), box->text(), static_cast<int>(box->icon())};
        if (m_inspect) {
            // The earlier value is kept and put back, not cleared: while the first box is
            // inspected, another answerer may inspect a second one, and the first must still be
            // passed over afterwards.
            QMessageBox *const outer = std::exchange(s_boxUnderInspection, box);
            m_inspect(seen);
            s_boxUnderInspection = outer;
        }
        m_seen.push_back(seen);
        box->button(QMessageBox::Ok)->click();
    });
    m_poller.start();
}

BoxSeen answerNextBox(std::chrono::milliseconds deadline)
{
    const BoxAnswerer answerer;
    waitFor([&answerer] { return !answerer.seen().empty(); }, deadline);
    return answerer.seen().empty() ? BoxSeen{} : answerer.seen().front();
}

void runAnswering(const std::function<void()> &action,
                  const std::function<void(const BoxSeen &)> &answer)
{
    const BoxAnswerer answerer(answer);
    action();
}
