#include "EventLoopWaits.h"

#include <QEventLoop>
#include <QTimer>

namespace {

// The runs' times are taken by the sources and scoreboards themselves: this is kept long
// enough not to disturb the relay's thread.
constexpr auto kConditionPollInterval = std::chrono::milliseconds(10);

} // namespace

bool runEventsUntil(const std::function<bool()> &condition, std::chrono::milliseconds deadline)
{
    if (condition()) {
        return true;
    }
    QEventLoop loop;
    QTimer poller;
    QObject::connect(&poller, &QTimer::timeout, [&] {
        if (condition()) {
            loop.quit();
        }
    });
    QTimer::singleShot(deadline, &loop, &QEventLoop::quit);
    poller.start(kConditionPollInterval);
    loop.exec();
    return condition();
}

void runEventsFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}
