#pragma once

#include <QString>
#include <QStringList>

// What a program's command line asks for. Both programs take --help, --help-all and --version
// (which print to standard output and end the program with 0); the service also takes
// --config FILE and --check-config [--user NAME].
// Anything else prints what is wrong and the usage to standard error and ends it with 2.
struct CommandLine
{
    enum class Program { Window, Service };

    bool run = false;         // go on; otherwise end now with exitStatus
    int exitStatus = 0;       // 0 after --help or --version, 2 for a command line in error
    QString configFile;       // the service's --config FILE; empty when not given
    bool checkConfig = false; // the service's --check-config: check the settings, start nothing
    QString checkUser;        // its --user NAME: whom to check as; empty when not given

    // Parses arguments (the program's name first). The window also accepts the options that
    // QApplication takes itself (-platform, -display, -style...), which it leaves to it.
    static CommandLine parse(Program program, const QStringList &arguments);
};
