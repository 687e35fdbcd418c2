#include "EpollfanBuild.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

extern char **environ;

namespace {

// Where the reference's source is: the override, or the default set by the build.
std::string sourcePath()
{
    const char *override = std::getenv("TRESQUAL_EPOLLFAN_SOURCE");
    return override && *override ? override : TRESQUAL_EPOLLFAN_SOURCE;
}

// Runs arguments[0] (looked up on PATH) with its output and errors into logPath and waits for
// it. The exit status, or -1 with failure set when it could not run or did not exit.
int runToEnd(const std::vector<std::string> &arguments, const std::string &logPath,
             std::string &failure)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char *> argv;
    for (const std::string &argument : arguments) {
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int code = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (code != 0) {
        failure =
            "no " + arguments[0] + ": it cannot be started (errno " + std::to_string(code) + ")";
        return -1;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            failure =
                "waiting for " + arguments[0] + " failed (errno " + std::to_string(errno) + ")";
            return -1;
        }
    }
    if (!WIFEXITED(status)) {
        failure = arguments[0] + " ended by signal " + std::to_string(WTERMSIG(status));
        return -1;
    }
    return WEXITSTATUS(status);
}

// The compiler's first error in logPath, or its first line when no line says "error".
std::string firstError(const std::string &logPath)
{
    std::ifstream file(logPath);
    std::string first;
    for (std::string line; std::getline(file, line);) {
        if (line.find("error") != std::string::npos) {
            return line;
        }
        if (first.empty()) {
            first = line;
        }
    }
    return first;
}

} // namespace

EpollfanBuild::EpollfanBuild()
{
    const std::string source = sourcePath();
    if (::access(source.c_str(), R_OK) != 0) {
        m_note = "the C reference is left out: " + source +
                 " cannot be read (TRESQUAL_EPOLLFAN_SOURCE names another)";
        return;
    }
    char folder[] = "/tmp/tresqual-bench-epollfan-XXXXXX";
    if (!::mkdtemp(folder)) {
        m_note = "the C reference is left out: no temporary folder (errno " +
                 std::to_string(errno) + ")";
        return;
    }
    m_folder = folder;
    const std::string program = m_folder + "/epollfan";
    const std::string log = m_folder + "/cc.log";
    std::string failure;
    const int status = runToEnd({"cc", "-O2", "-Wall", "-o", program, source}, log, failure);
    if (status != 0) {
        m_note = "the C reference is left out: " +
                 (status < 0 ? failure
                             : "cc failed on " + source + " (status " + std::to_string(status) +
                                   "): " + firstError(log));
        return;
    }
    m_program = program;
}

EpollfanBuild::~EpollfanBuild()
{
    if (m_folder.empty()) {
        return;
    }
    // What is left behind in /tmp is harmless: a failure here is not worth a report.
    ::unlink((m_folder + "/epollfan").c_str());
    ::unlink((m_folder + "/cc.log").c_str());
    ::rmdir(m_folder.c_str());
}
