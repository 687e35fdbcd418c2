#pragma once

#include <string>

// The C reference relay, epollfan: a minimal single-threaded epoll fan-out kept outside the
// project as the machine's limit. It is never copied in: each bench run compiles it with
// cc -O2 -Wall into a temporary folder of its own, which goes away with this object.
// The source is TRESQUAL_EPOLLFAN_SOURCE when that is set, else the reference folder beside
// the source tree (../shared/reference/epollfan.c).
class EpollfanBuild
{
public:
    // Compiles the reference; check ready().
    EpollfanBuild();
    ~EpollfanBuild();
    EpollfanBuild(const EpollfanBuild &) = delete;
    EpollfanBuild &operator=(const EpollfanBuild &) = delete;

    bool ready() const { return !m_program.empty(); }
    // The compiled program's path; empty when it could not be built.
    const std::string &program() const { return m_program; }
    // Why it could not be built, as one line for the bench's output; empty when ready.
    const std::string &note() const { return m_note; }

private:
    std::string m_folder;  // the temporary folder; empty when none was made
    std::string m_program; // m_folder/epollfan once compiled
    std::string m_note;
};
