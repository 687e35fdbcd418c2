// A settings file's text edited one value at a time: what QSettings reads back, and every line
// that was not edited left as it was.

#include "settings/ProfileText.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The group every test here edits. It must stay the same word as the [Settings] headers written
// out in the texts below, since setValue adds a new group at the end when the text has none of
// that name.
const QString kGroup = QStringLiteral("Settings");

// What QSettings reads of key in the group "Settings" of content.
QVariant readBack(const QByteArray &content, const QString &key)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("read.conf"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    // Closing writes out what QFile still buffers. QSettings opens the path by itself and could
    // otherwise find the file empty or cut short.
    file.close();
    const QSettings settings(path, QSettings::IniFormat);
    EXPECT_EQ(settings.status(), QSettings::NoError) << content.toStdString();
    // A key that is not there gives an invalid QVariant, not an empty string, and the caller tells
    // the two apart by type.
    return settings.value(kGroup + u'/' + key);
}

TEST(ProfileText, EveryValueReadsBackAsItWasGiven)
{
    // Each value has something the INI format would change if written bare: a comma makes a list,
    // outer spaces are trimmed, a semicolon starts a comment and a leading @ marks a typed value.
    // The literal with \x01 is split because a hex escape takes in every hex digit after it, so
    // "\x01abc" would be one character. QSettings reads its own \x escapes in the same greedy way.
    const QString values[] = {
        QString(),
        QStringLiteral("1234"),
        QStringLiteral("10.1.2.0/24, 192.168.1.7"),
        QStringLiteral(" leading and trailing "),
        QStringLiteral("a;b=c"),
        QStringLiteral("@ByteArray(10.9.9.9)"),
        QStringLiteral("@"),
        QStringLiteral("quote \" and \\ backslash"),
        QStringLiteral("tab\there, newline\nthere"),
        QString::fromUtf8("caf\xc3\xa9 \xf0\x9f\x8e\xaf"),
        QStringLiteral("\x01"
                       "abc\x02"
                       "9"),
        QStringLiteral("# not a comment"),
    };
    for (const QString &value : values) {
        ProfileText text(QByteArray("[Settings]\n"));
        text.setValue(kGroup, QStringLiteral("Key"), value);
        const QVariant read = readBack(text.content(), QStringLiteral("Key"));
        // The type is checked as well as the text because an invalid QVariant also turns into an
        // empty string: a key that was never written would pass for the first value.
        EXPECT_EQ(read.typeId(), QMetaType::QString) << text.content().toStdString();
        EXPECT_EQ(read.toString(), value) << text.content().toStdString();
    }
}

// One row of the table below. The name becomes part of the test's name, so it must be unique and
// made of letters and digits.
struct Edit
{
    const char *name;
    QByteArray before;
    const char *key;
    const char *value;
    QByteArray after;
};

// GoogleTest finds this by the type of its argument, so it must stay in the namespace of Edit.
// Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const Edit &edit, std::ostream *out)
{
    *out << edit.name;
}

class ProfileTextEdit : public ::testing::TestWithParam<Edit>
{
};

TEST_P(ProfileTextEdit, ChangesOnlyTheLineOfTheKey)
{
    ProfileText text(GetParam().before);
    text.setValue(kGroup, QString::fromLatin1(GetParam().key), QString::fromUtf8(GetParam().value));
    // The whole text is compared, so a changed space, line end or comment elsewhere fails too.
    EXPECT_EQ(text.content(), GetParam().after);
}

// In EscapedBackslashEndsTheLine the file holds A=x and two backslashes: the first escapes the
// second, so the line ends there and B=2 is a line of its own. With one backslash, as in
// ContinuedLineBecomesOne, the next line belongs to the value and goes when it is replaced. In
// EscapedKey %42 is the letter B, so A%42 is the key AB and keeps its spelling.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileTextEdit,
    ::testing::Values(
        Edit{"InItsLineAsWritten", "; top\n[Settings]\nA=1\nPort4Tablo04 =  4001\nB=2\n",
             "Port4Tablo04", "5004", "; top\n[Settings]\nA=1\nPort4Tablo04 =  5004\nB=2\n"},
        Edit{"TheLastOfTwoLines", "[Settings]\nA=1\nA=2\n[Other]\nA=3\n", "A", "9",
             "[Settings]\nA=1\nA=9\n[Other]\nA=3\n"},
        Edit{"ContinuedLineBecomesOne", "[Settings]\nA=one \\\n  two\nB=2\n", "A", "1",
             "[Settings]\nA=1\nB=2\n"},
        Edit{"EscapedBackslashEndsTheLine", "[Settings]\nA=x\\\\\nB=2\n", "A", "1",
             "[Settings]\nA=1\nB=2\n"},
        Edit{"CommentGoesNotOn", "[Settings]\n; note \\\nA=1\n", "A", "2",
             "[Settings]\n; note \\\nA=2\n"},
        Edit{"CrLfKept", "[Settings]\r\nA=1\r\n; c\r\n", "A", "2", "[Settings]\r\nA=2\r\n; c\r\n"},
        Edit{"NewKeyAfterTheGroupsLastKey", "[Settings]\nA=1\n; about Other\n\n[Other]\nx=1\n", "B",
             "2", "[Settings]\nA=1\nB=2\n; about Other\n\n[Other]\nx=1\n"},
        Edit{"NewKeyInTheGroupsLastPart", "[Settings]\nA=1\n[Other]\nx=1\n[Settings]\nC=3\n", "B",
             "2", "[Settings]\nA=1\n[Other]\nx=1\n[Settings]\nC=3\nB=2\n"},
        Edit{"NewKeyInAnEmptyGroup", "[Settings]\n; nothing yet\n", "B", "2",
             "[Settings]\nB=2\n; nothing yet\n"},
        Edit{"NewGroupAfterAnUnendedLine", "; only\n[Other]\nx=1", "B", "a, b",
             "; only\n[Other]\nx=1\n[Settings]\nB=\"a, b\"\n"},
        Edit{"EmptyText", "", "B", "2", "[Settings]\nB=2\n"},
        Edit{"CommentedKeyLeftAlone", "[Settings]\n;A=1\n#A=1\n", "A", "2",
             "[Settings]\n;A=1\n#A=1\nA=2\n"},
        Edit{"EscapedKey", "[Settings]\nA%42=1\n", "AB", "2", "[Settings]\nA%42=2\n"}),
    [](const ::testing::TestParamInfo<Edit> &param) { return param.param.name; });

TEST(ProfileText, KnowsWhichKeysAGroupWrites)
{
    // A stands before any header and so in no named group, C is commented out and D belongs to
    // another group, which leaves B as the one key of Settings.
    const ProfileText text(QByteArray("A=0\n[Settings]\nB=1\n;C=2\n[Other]\nD=3\n"));
    EXPECT_TRUE(text.hasKey(kGroup, QStringLiteral("B")));
    EXPECT_FALSE(text.hasKey(kGroup, QStringLiteral("A")));
    EXPECT_FALSE(text.hasKey(kGroup, QStringLiteral("C")));
    EXPECT_FALSE(text.hasKey(kGroup, QStringLiteral("D")));
}

} // namespace
