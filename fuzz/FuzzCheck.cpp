/*
 * Prints a failed check's text to stderr, then aborts the process.
 */
#include "fuzz/FuzzTargets.h"

#include <cstdio>
#include <cstdlib>

void fuzzCheck(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}
