// The libFuzzer entry of one target, named by TRESQUAL_FUZZ_TARGET when it is compiled.

#include "fuzz/FuzzTargets.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // The profile target writes its file under a folder of its own, never the user's.
    static char folder[] = "/tmp/tresqual-fuzz-XXXXXX";
    if (::mkdtemp(folder) == nullptr || ::setenv("XDG_CONFIG_HOME", folder, 1) != 0) {
        std::perror("tresqual fuzzer: no folder for the profile");
        std::abort();
    }
    // The targets run as in the program: inside a QApplication, here on the offscreen platform.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    return TRESQUAL_FUZZ_TARGET(data, size);
}
