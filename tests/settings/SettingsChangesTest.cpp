// What the service says of its settings and of a reload's changes, in the words of the schema.

#include "GroupOf.h"
#include "service/ServiceSettings.h"

#include <gtest/gtest.h>

namespace {

TEST(SettingsChanges, AreNamedAsTheSchemaNamesThemAndNoneForTheSameFile)
{
    const QByteArray common = "Address4Tablo01=10.0.0.1\nStatusListen=\n";
    const ServiceSettings before = ServiceSettings::fromGroup(
        groupOf(common + "Port4ZOLT=4000\nJournalLimitMiB=64\nListenAddress=::\n"), 64);
    const ServiceSettings after = ServiceSettings::fromGroup(
        groupOf(common + "Port4ZOLT=4001\nJournalLimitMiB=128\nSourceTakeoverSeconds=0\n"
                         "ListenAddress=127.0.0.1\n"),
        64);
    ASSERT_TRUE(before.problems.empty());
    ASSERT_TRUE(after.problems.empty());
    EXPECT_EQ(after.changesSince(before),
              (QStringList{QStringLiteral("port 4000 -> 4001"),
                           QStringLiteral("listen address :: -> 127.0.0.1"),
                           QStringLiteral("journal limit 64 -> 128 MiB"),
                           QStringLiteral("source takeover 5 -> 0 s")}));
    EXPECT_EQ(after.changesSince(after), QStringList{});
    EXPECT_TRUE(after.describe().contains(QStringLiteral("journal limit: 128 MiB")));
    // A file that names none of them gives the schema's defaults.
    const ServiceSettings defaults = ServiceSettings::fromGroup(groupOf(common), 64);
    EXPECT_EQ(defaults.config.port, 1234);
    EXPECT_EQ(defaults.config.journalLimitMiB, 1024);
    EXPECT_EQ(defaults.config.sourceTakeover, std::chrono::seconds(5));
    EXPECT_EQ(defaults.config.listenAddress, QStringLiteral("::"));
}

} // namespace
