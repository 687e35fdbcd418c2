#pragma once

#include <chrono>
#include <functional>

// Sleeps in steps of 1 ms until condition() holds or deadline has passed; returns condition().
bool pollUntil(const std::function<bool()> &condition, std::chrono::milliseconds deadline);
