// Test entry for what runs without a window: a QCoreApplication, no GUI at all, and a fresh
// temporary profile folder for every test.

#include "support/FreshProfile.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char *argv[])
{
    ::testing::InitGoogleTest(&argc, argv);
    giveEveryTestAFreshProfile();
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
