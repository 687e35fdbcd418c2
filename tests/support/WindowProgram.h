#pragma once

#include "app/CTresqualApp.h"

#include <QApplication>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

// Runs the window program's start-up as the executable named name does, with its profile and
// its settings written back at the end; once its window is open, operate() is called on it, and
// must end it (a key, close()).
inline void runWindowProgram(const QString &name, const std::function<void(QWidget *)> &operate)
{
    QTimer poller;
    poller.setInterval(10);
    QObject::connect(&poller, &QTimer::timeout, [&] {
        if (QWidget *window = QApplication::activeModalWidget(); window && window->isVisible()) {
            poller.stop();
            operate(window);
        }
    });
    poller.start();
    CTresqualApp application(name);
    EXPECT_FALSE(application.InitInstance());
}
