#include "support/MessageBoxes.h"

#include "support/Waiting.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

namespace {

BoxSeen readAndClose(QMessageBox *box)
{
    BoxSeen seen{box->windowTitle(), box->text(), static_cast<int>(box->icon())};
    box->button(QMessageBox::Ok)->click();
    return seen;
}

} // namespace

BoxSeen answerNextBox(std::chrono::milliseconds deadline)
{
    QMessageBox *box = nullptr;
    waitFor(
        [&box] {
            box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            return box != nullptr;
        },
        deadline);
    return box ? readAndClose(box) : BoxSeen{};
}

void runAnswering(const std::function<void()> &action,
                  const std::function<void(const BoxSeen &)> &answer)
{
    // Polls from the nested loops that the boxes run.
    QTimer poller;
    poller.setInterval(5);
    QObject::connect(&poller, &QTimer::timeout, [&answer] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            if (box->isVisible()) {
                answer(readAndClose(box));
            }
        }
    });
    poller.start();
    action();
}
