#pragma once

#include "support/Waiting.h"

#include <chrono>

// Runs the event loop for the whole of time. Only for what must not happen within it, or to pace
// a peer; never to let something happen (wait for its effect with waitFor instead).
inline void runEventsFor(std::chrono::milliseconds time)
{
    waitFor([] { return false; }, time);
}
