#pragma once

#include <string>
#include <vector>

// What went wrong in a bench run: a figure is printed only for a run whose bytes all
// arrived intact, and the bench ends with a failure status when any check failed.
class Checks
{
public:
    // Records what as a failure unless ok; returns ok.
    bool expect(bool ok, const std::string &what);
    // As expect, the failure named "run: failure". failure is read only once ok is known, so
    // that a call that writes its reason into it can be passed as ok.
    bool expect(bool ok, const std::string &run, const std::string &failure);
    const std::vector<std::string> &failures() const { return m_failures; }

private:
    std::vector<std::string> m_failures;
};
