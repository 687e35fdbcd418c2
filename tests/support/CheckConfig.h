#pragma once

#include <QString>
#include <QStringList>

#include <unistd.h>

// The arguments of tresqual-relayd --check-config for the settings file at path. Run as root,
// it checks as root: a test's own files are root's alone, which the service's user could not
// read (the check as that user is tested on its own).
inline QStringList checkConfigArguments(const QString &path)
{
    QStringList arguments{QStringLiteral("--check-config"), QStringLiteral("--config"), path};
    if (::geteuid() == 0) {
        arguments << QStringLiteral("--user") << QStringLiteral("root");
    }
    return arguments;
}
