#pragma once

#include <string>

// How closely tresqual-replay keeps a recording's timing at --speed 1: a recording of chunks
// at uneven gaps is replayed into a listener of the bench's, rounds times, and each chunk's
// arrival is set against its recorded time (both from the first chunk's). Prints the error's
// p50 and p99 over every chunk of every round, and the goal, p99 within 5 ms.
void showReplayTiming(const std::string &program, int rounds);
