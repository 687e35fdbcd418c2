#include "support/MessageBoxes.h"

#include "support/Waiting.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

BoxAnswerer::BoxAnswerer(std::function<void(const BoxSeen &)> inspect)
    : m_inspect(std::move(inspect))
{
    m_poller.setInterval(5);
    QObject::connect(&m_poller, &QTimer::timeout, [this] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) {
            return;
        }
        const BoxSeen seen{box->windowTitle(), box->text(), static_cast<int>(box->icon())};
        if (m_inspect) {
            m_inspect(seen);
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
