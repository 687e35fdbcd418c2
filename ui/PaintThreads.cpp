#include "ui/PaintThreads.h"

#include <QThreadPool>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// Long enough for any machine to start a thread; a pool that cannot start one is not waited
// for without end.
constexpr std::chrono::seconds kStartDeadline{5};

// What the tasks that start the threads and the window's thread share.
struct Gathering
{
    std::mutex mutex;
    std::condition_variable changed;
    int expected;    // tasks that were given a thread
    int running = 0; // tasks that have begun
    int ended = 0;   // tasks that are over
};

} // namespace

void startPaintThreadsAhead()
{
    static bool started = false;
    if (started) {
        return;
    }
    started = true;
    QThreadPool *pool = QThreadPool::globalInstance();
    // Only threads started from now on keep to it, so it is set before the first is started.
    pool->setExpiryTimeout(-1);
    const int threads = pool->maxThreadCount();
    // Each task holds its thread until all of them run, so that each has a thread of its own.
    // Waiting for the pool to be done instead would end its threads.
    auto gathering = std::make_shared<Gathering>();
    gathering->expected = threads;
    int tasks = 0;
    for (int k = 0; k < threads; ++k) {
        tasks += pool->tryStart([gathering] {
            std::unique_lock lock(gathering->mutex);
            ++gathering->running;
            gathering->changed.notify_all();
            gathering->changed.wait_for(lock, kStartDeadline,
                                        [&] { return gathering->running == gathering->expected; });
            ++gathering->ended;
            gathering->changed.notify_all();
        });
    }
    std::unique_lock lock(gathering->mutex);
    gathering->expected = tasks;
    gathering->changed.notify_all();
    gathering->changed.wait_for(lock, 2 * kStartDeadline,
                                [&] { return gathering->ended == tasks; });
}
