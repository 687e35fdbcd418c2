/*
 * Prints each failed check to standard error at once and keeps its text for the end of the bench.
 */
#include "Checks.h"

#include <cstdio>

bool Checks::expect(bool ok, const std::string &what)
{
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what.c_str());
        m_failures.push_back(what);
    }
    return ok;
}

bool Checks::expect(bool ok, const std::string &run, const std::string &failure)
{
    return ok || expect(false, run + ": " + failure);
}
