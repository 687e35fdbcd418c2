#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// Gives every test a settings folder of its own, made when the test starts and removed when it
// ends, so that no test finds what another wrote, whether each test runs in a process of its own
// or a whole test program runs in one. The programs' profiles (QSettings files under
// $XDG_CONFIG_HOME) and the window's log (under $XDG_STATE_HOME) both follow it, since their
// paths are computed afresh from the environment each time they are opened. Outside the tests
// (start-up, teardown of the application) a folder of the whole process serves, so that nothing
// ever reaches the user's own.
class FreshProfile : public ::testing::EmptyTestEventListener
{
public:
    FreshProfile() { pointAt(m_processHome); }

    void OnTestStart(const ::testing::TestInfo &) override
    {
        m_testHome = std::make_unique<QTemporaryDir>();
        pointAt(*m_testHome);
    }

    void OnTestEnd(const ::testing::TestInfo &) override
    {
        pointAt(m_processHome);
        m_testHome.reset();
    }

private:
    static void pointAt(const QTemporaryDir &home)
    {
        qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
        qputenv("XDG_STATE_HOME", (home.path() + QStringLiteral("/state")).toLocal8Bit());
    }

    QTemporaryDir m_processHome;               // outside any test; removed at the program's end
    std::unique_ptr<QTemporaryDir> m_testHome; // the running test's own; removed when it ends
};

// Installs a FreshProfile for every test of the program; call after InitGoogleTest and before
// the application object is made, so that it too sees a folder of the tests' own.
inline void giveEveryTestAFreshProfile()
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshProfile); // gtest owns it
}
