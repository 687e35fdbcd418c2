#pragma once

#include <chrono>
#include <functional>

// Ports on 127.0.0.1 for the reference relays, which must be told their port in advance.

// A port that was free a moment ago.
int freeLoopbackPort();
// True once something listens on port (read from the kernel's table, so that no probe
// connection is made to a relay that would take it for a peer).
bool isListening(int port);
// Sleeps in steps of 1 ms until condition() holds or deadline has passed; returns condition().
bool pollUntil(const std::function<bool()> &condition, std::chrono::milliseconds deadline);
