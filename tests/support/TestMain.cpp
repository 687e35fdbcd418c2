// Test entry: a QApplication on the offscreen platform, so no display is needed, and a
// fresh temporary profile folder for every test.

#include "support/FreshProfile.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char *argv[])
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    giveEveryTestAFreshProfile();
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
