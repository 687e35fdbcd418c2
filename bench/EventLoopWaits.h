#pragma once

#include <chrono>
#include <functional>

// Runs this thread's event loop, so that a relay living on it (the window, the engine) does
// its work meanwhile. Main thread only.

// Until condition() holds or deadline has passed; returns condition(). The condition is
// looked at every 10 ms: that only decides how soon the bench moves on.
bool runEventsUntil(const std::function<bool()> &condition, std::chrono::milliseconds deadline);
// For duration.
void runEventsFor(std::chrono::milliseconds duration);
