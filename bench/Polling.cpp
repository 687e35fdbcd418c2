/*
 * Waits by testing a condition every millisecond, for relays that work outside this thread; the
 * condition is tested at least once, even with a zero deadline.
 */
#include "Polling.h"

#include <thread>

bool pollUntil(const std::function<bool()> &condition, std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
