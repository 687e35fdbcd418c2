// tresqual-relayd --check-config on a table of settings files: every mistake named at once,
// one line each with its key, value and reason, and the exit status that says whether the file
// can be used; a good file says what the relay would do. No password is ever shown.

#include "service/ServiceProcess.h"

#include <gtest/gtest.h>

namespace {

struct SettingsFile
{
    const char *name;
    const char *content; // the whole file
    int exitCode;
    QStringList problems;  // each line on standard error, after "tresqual-relayd: FILE: "
    QStringList said = {}; // lines that standard output holds
};

void PrintTo(const SettingsFile &file, std::ostream *stream)
{
    *stream << file.name;
}

class SettingsCheck : public ::testing::TestWithParam<SettingsFile>
{
};

// What --check-config says of a file.
struct Checked
{
    int exitCode = -1;
    QString output;       // standard output
    QStringList problems; // each line of standard error, after "tresqual-relayd: FILE: "
};

Checked check(const QByteArray &content)
{
    Checked checked;
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("relay.conf"));
    QFile written(path);
    EXPECT_TRUE(written.open(QIODevice::WriteOnly));
    written.write(content);
    written.close();

    QProcess process;
    process.start(QStringLiteral(TRESQUAL_RELAYD_EXECUTABLE),
                  {QStringLiteral("--check-config"), QStringLiteral("--config"), path});
    EXPECT_TRUE(process.waitForFinished(20000));
    checked.exitCode = process.exitCode();
    checked.output = QString::fromUtf8(process.readAllStandardOutput());
    checked.problems =
        QString::fromUtf8(process.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    const QString prefix = QStringLiteral("tresqual-relayd: %1: ").arg(path);
    for (QString &line : checked.problems) {
        EXPECT_TRUE(line.startsWith(prefix)) << line.toStdString();
        line.remove(0, prefix.size());
    }
    return checked;
}

TEST_P(SettingsCheck, NamesEveryMistakeOrSaysWhatTheRelayWouldDo)
{
    const SettingsFile &file = GetParam();
    const Checked checked = check(file.content);
    EXPECT_EQ(checked.exitCode, file.exitCode);
    EXPECT_EQ(checked.problems, file.problems);
    // A password in a URL is never shown, right or wrong, under any key, in no part.
    EXPECT_FALSE(checked.output.contains(QStringLiteral("s3c")));
    EXPECT_FALSE(checked.problems.join(u'\n').contains(QStringLiteral("s3c")));
    for (const QString &line : file.said) {
        EXPECT_TRUE(checked.output.contains(line)) << line.toStdString() << "\n"
                                                   << checked.output.toStdString();
    }
}

// A file larger than any settings file is not read, and a long value is not shown whole.
TEST(SettingsCheckLimits, RefusesAHugeFileAndShortensALongValue)
{
    QByteArray huge("[Settings]\nPort4ZOLT=47310\n;");
    huge.append(1024 * 1024, 'x');
    const Checked tooLarge = check(huge);
    EXPECT_EQ(tooLarge.exitCode, 78);
    EXPECT_EQ(tooLarge.problems,
              QStringList{QStringLiteral("the file is larger than 1 MiB (%1 bytes): it is not read")
                              .arg(huge.size())});

    QByteArray longValue("[Settings]\nPort4ZOLT=");
    longValue.append(500 * 1024, '7');
    const Checked shortened = check(longValue);
    EXPECT_EQ(shortened.exitCode, 78);
    ASSERT_EQ(shortened.problems.size(), 1);
    EXPECT_LT(shortened.problems[0].size(), 400);
    EXPECT_TRUE(shortened.problems[0].contains(QStringLiteral("(512000 characters)")))
        << shortened.problems[0].toStdString();
}

const QString kPortReason = QStringLiteral(": not a port number from 1 to 65535");
const QString kTypeReason =
    QStringLiteral(": a value written as a type (@ByteArray(...), @Variant(...), @Invalid()...) "
                   "is no setting: write it as plain text");
const QString kAddressReason =
    QStringLiteral(": not an IPv4 address in dotted-quad form, such as 192.168.1.20");

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsCheck,
    ::testing::Values(
        // The README's spelling of the list, unquoted with commas; rows with a 0 in their
        // address are linked, 0.0.0.0 is not.
        SettingsFile{
            "GoodFile",
            "[Settings]\nPort4ZOLT=47310\nAddress4Tablo01=127.0.0.1\n"
            "Address4Tablo02=192.168.0.20\nPort4Tablo02=5000\nAddress4Tablo03=0.0.0.0\n"
            "Address4Tablo64=10.0.0.64\nSourceAllow=10.1.2.0/24, 192.168.1.7\n"
            "JournalLimitMiB=0\nSourceTakeoverSeconds=0\nStopWhenSourceCloses=false\n"
            "[Window]\nOther=kept\n",
            0,
            {},
            {"settings OK", "listens on port 47310", "links scoreboard 1 at 127.0.0.1:1234",
             "links scoreboard 2 at 192.168.0.20:5000", "links scoreboard 64 at 10.0.0.64:1234",
             "scoreboard 3 (0.0.0.0:1234) not linked: 0.0.0.0 stands for no address",
             "allowed sources: 10.1.2.0/24, 192.168.1.7", "journal limit: none",
             "after 0 s of silence", "status page: http://127.0.0.1:8470/"}},
        SettingsFile{"QuotedListWithSpaces",
                     "[Settings]\nSourceAllow=\"10.1.2.0/24 192.168.1.7\"\n",
                     0,
                     {},
                     {"allowed sources: 10.1.2.0/24 192.168.1.7", "listens on port 1234"}},
        SettingsFile{"EmptyFile", "", 78, {"the file has no [Settings] group with settings in it"}},
        SettingsFile{"OtherGroupsOnly",
                     "[Window]\nPort4ZOLT=1\n",
                     78,
                     {"the file has no [Settings] group with settings in it"}},
        SettingsFile{"MisspelledKeys",
                     "[Settings]\nPort4Zolt=47310\nAdress4Tablo01=10.0.0.1\nColour=red\n",
                     78,
                     {"Adress4Tablo01=10.0.0.1: unknown key; did you mean Address4Tablo01?",
                      "Colour=red: unknown key",
                      "Port4Zolt=47310: unknown key; did you mean Port4ZOLT?"}},
        SettingsFile{"ScoreboardBeyondTheLast",
                     "[Settings]\nAddress4Tablo65=10.0.0.65\nPort4Tablo00=1\n",
                     78,
                     {"Address4Tablo65=10.0.0.65: no such scoreboard: they are numbered 01 to 64",
                      "Port4Tablo00=1: no such scoreboard: they are numbered 01 to 64"}},
        SettingsFile{
            "ServerPorts", "[Settings]\nPort4ZOLT=abc\n", 78, {"Port4ZOLT=abc" + kPortReason}},
        SettingsFile{"ServerPortOutOfRange",
                     "[Settings]\nPort4ZOLT=70000\n",
                     78,
                     {"Port4ZOLT=70000" + kPortReason}},
        SettingsFile{
            "ServerPortZero", "[Settings]\nPort4ZOLT=0\n", 78, {"Port4ZOLT=0" + kPortReason}},
        SettingsFile{
            "ServerPortNegative", "[Settings]\nPort4ZOLT=-5\n", 78, {"Port4ZOLT=-5" + kPortReason}},
        SettingsFile{"ScoreboardMistakes",
                     "[Settings]\nAddress4Tablo01=300.1.1.1\nAddress4Tablo02=10.0.0.2\n"
                     "Port4Tablo02=70000\nAddress4Tablo03=host.example\nAddress4Tablo04=10.1.2\n",
                     78,
                     {"Address4Tablo01=300.1.1.1" + kAddressReason,
                      "Port4Tablo02=70000" + kPortReason,
                      "Address4Tablo03=host.example" + kAddressReason,
                      "Address4Tablo04=10.1.2" + kAddressReason}},
        SettingsFile{"GuardMistakes",
                     "[Settings]\nSourceAllow=10.0.0.0/8, anyone\nJournalLimitMiB=-1\n"
                     "SourceTakeoverSeconds=soon\nStatusListen=localhost:8470\n"
                     "StopWhenSourceCloses=maybe\n",
                     78,
                     {"JournalLimitMiB=-1: not a number of MiB, 0 or more",
                      "SourceAllow=10.0.0.0/8, anyone: \"anyone\" is neither an IPv4 address nor "
                      "a prefix such as 10.1.2.0/24",
                      "SourceTakeoverSeconds=soon: not a number of seconds from 0 to 86400",
                      "StatusListen=localhost:8470: not an IPv4 address and port such as "
                      "127.0.0.1:8470, nor empty",
                      "StopWhenSourceCloses=maybe: neither true nor false"}},
        // A relay that takes its source from one stream and publishes to another passes it on
        // to a further site.
        SettingsFile{"RedisStreams",
                     "[Settings]\nPublishTo=redis://:s3cret@10.0.0.5:6380/2/scores\n"
                     "SourceFrom=redis://10.0.0.6/league\n",
                     0,
                     {},
                     {"takes its source from the stream redis://10.0.0.6:6379/league and listens "
                      "on no port",
                      "publishes the journal to the stream redis://:***@10.0.0.5:6380/2/scores"}},
        // A URL that cannot be read is shown as its scheme alone: its password may be anywhere.
        SettingsFile{"RedisMistakes",
                     "[Settings]\nPublishTo=redis://:s3cret@10.0.0.5:port/scores\n"
                     "SourceFrom=redis://10.0.0.5/\n",
                     78,
                     {"PublishTo=redis://***: the port must be a number from 1 to 65535",
                      "SourceFrom=redis://***: no stream key: the URL must end with /KEY"}},
        // Each spelling of a password that the settings reader changes or that a key's name
        // does not mark as one.
        SettingsFile{"PasswordUnderAMisspelledOrUnknownKey",
                     "[Settings]\npublishTo=redis://:s3cret@10.0.0.5/scores\n"
                     "Sourcefrom=redis://relay:s3cret@10.0.0.6/league\n"
                     "#PublishTo=redis://:s3cret@10.0.0.7/old\n"
                     "Backup=http://admin:s3cret@10.0.0.9/x\n",
                     78,
                     {"#PublishTo=redis://:***@10.0.0.7:6379/old: unknown key; did you mean "
                      "PublishTo?",
                      "Backup=http://admin:***@10.0.0.9/x: unknown key",
                      "Sourcefrom=redis://relay:***@10.0.0.6:6379/league: unknown key; did you "
                      "mean SourceFrom?",
                      "publishTo=redis://:***@10.0.0.5:6379/scores: unknown key; did you mean "
                      "PublishTo?"}},
        SettingsFile{"HashTypedForAt",
                     "[Settings]\nPublishTo=redis://:s3cret#10.0.0.5/scores\n"
                     "SourceFrom=redis://s3cret#10.0.0.6/league\n",
                     78,
                     {"PublishTo=redis://***: no host",
                      "SourceFrom=redis://***: the host may hold only letters, digits, '.', '-' "
                      "and '_', or an IPv6 address in brackets"}},
        // QSettings ends a value at ';' and makes a list of one with ','.
        SettingsFile{"SemicolonAndCommaInPasswords",
                     "[Settings]\nPublishTo=redis://:s3c;ret@10.0.0.5/scores\n"
                     "SourceFrom=redis://:s3c,ret@10.0.0.6/league\n",
                     78,
                     {"PublishTo=redis://***: the ';' in it starts a comment, which ends the value "
                      "there: write a ';' in a password as %3B",
                      "SourceFrom=redis://:***@10.0.0.6:6379/league: the ',' in it makes a list "
                      "of the value: write a ',' in a password as %2C"}},
        SettingsFile{"PercentEncodedPasswordAndACommentAfterTheUrl",
                     "[Settings]\nPublishTo=redis://:s3c%3Bret%2C@10.0.0.5/scores ; the hall\n"
                     "[Bridge]\nPublishTo=redis://:s3cret@10.0.0.9/elsewhere\n",
                     0,
                     {},
                     {"publishes the journal to the stream redis://:***@10.0.0.5:6379/scores"}},
        // Each reads as something other than text: SourceAllow would read as empty, anyone.
        SettingsFile{"ValuesWrittenAsTypes",
                     "[Settings]\nSourceAllow=@ByteArray(10.9.9.9)\nPort4ZOLT=@Invalid()\n"
                     "JournalLimitMiB=@Variant(x)\nAddress4Tablo01=@Rect(1 2 3 4)\n"
                     "PublishTo=\"@ByteArray(redis://:s3cret@10.0.0.5/scores)\"\n",
                     78,
                     {"Address4Tablo01=@Rect(1 2 3 4)" + kTypeReason,
                      "JournalLimitMiB=@Variant(x)" + kTypeReason,
                      "Port4ZOLT=@Invalid()" + kTypeReason,
                      "PublishTo=\"@ByteArray(redis://***" + kTypeReason,
                      "SourceAllow=@ByteArray(10.9.9.9)" + kTypeReason}},
        SettingsFile{"AnySourceSaidInSoManyWords",
                     "[Settings]\nSourceAllow=*\n",
                     0,
                     {},
                     {"allowed sources: any address"}},
        SettingsFile{"RedisSameStreamBothWays",
                     "[Settings]\nPublishTo=redis://:s3cret@10.0.0.5/scores\n"
                     "SourceFrom=redis://10.0.0.5:6379/scores\n",
                     78,
                     {"SourceFrom=redis://10.0.0.5:6379/scores: the stream that PublishTo "
                      "writes: the relay would read its own entries back"}}),
    [](const ::testing::TestParamInfo<SettingsFile> &row) { return std::string(row.param.name); });

} // namespace
