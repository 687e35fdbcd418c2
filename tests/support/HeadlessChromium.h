#pragma once

#include <QString>
#include <QStringList>

#include <unistd.h>

// What a test starts headless Chromium with: a fresh profile, and nothing that reaches out to
// the network on its own (the machine may have none). Chromium's sandbox does not start for
// root, so a test run as root (as CI's) goes without it; everyone else keeps it.
inline QStringList headlessChromium(const QString &profile)
{
    QStringList arguments{QStringLiteral("--headless"),
                          QStringLiteral("--disable-gpu"),
                          QStringLiteral("--disable-quic"),
                          QStringLiteral("--no-first-run"),
                          QStringLiteral("--disable-background-networking"),
                          QStringLiteral("--disable-component-update"),
                          QStringLiteral("--disable-sync"),
                          QStringLiteral("--user-data-dir=") + profile};
    if (::geteuid() == 0) {
        arguments << QStringLiteral("--no-sandbox");
    }
    return arguments;
}
