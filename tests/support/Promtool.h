#pragma once

// Prometheus's own check of a metrics text: promtool (Debian package prometheus) as a child.

#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>

// Runs `promtool check metrics` on metrics and expects it to find them clean.
inline void expectPromtoolFindsClean(const QByteArray &metrics)
{
    QProcess promtool;
    promtool.start(QStringLiteral("promtool"),
                   {QStringLiteral("check"), QStringLiteral("metrics")});
    ASSERT_TRUE(promtool.waitForStarted()) << "promtool (Debian package prometheus) is missing";
    promtool.write(metrics);
    promtool.closeWriteChannel();
    ASSERT_TRUE(waitFor([&] { return promtool.state() == QProcess::NotRunning; },
                        std::chrono::seconds(90)));
    EXPECT_EQ(promtool.exitCode(), 0) << promtool.readAllStandardError().toStdString();
}
