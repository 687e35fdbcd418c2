#include "settings/SettingsSnapshot.h"

#include <gtest/gtest.h>

namespace {

struct Spelling
{
    const char *name;
    QByteArray content;
    bool decoded; // QSettings could read a value of it as a type it decodes from bytes
};

class DecodedType : public ::testing::TestWithParam<Spelling>
{
};

// Every way QSettings' reading of a value can make "@Variant(" or "@DateTime(" is found; what
// it reads as text, or as a type it parses from text, is not.
TEST_P(DecodedType, IsFoundInEverySpelling)
{
    EXPECT_EQ(SettingsSnapshot::holdsDecodedType(GetParam().content), GetParam().decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, DecodedType,
    ::testing::Values(
        Spelling{"Plain", "[Settings]\nA=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\0\\x5)\n", true},
        Spelling{"DateTime", "A=@DateTime(\\0\\0)\n", true},
        Spelling{"HexAt", "A=\\x40Variant(x)\n", true},
        Spelling{"LongHexAt", "A=\\x0040Variant(x)\n", true},
        Spelling{"OctalAt", "A=\\100Variant(x)\n", true},
        Spelling{"EscapedLetters", "A=@\\x56\\x61riant(x)\n", true},
        Spelling{"Quoted", "A=\"@Vari\"ant(x)\n", true},
        Spelling{"InAList", "A=1, @Variant(x)\n", true},
        Spelling{"JoinedLines", "A=@Vari\\\nant(x)\n", true},
        Spelling{"JoinedCrLfLines", "A=@Vari\\\r\nant(x)\r\n", true},
        Spelling{"ByteArray", "A=@ByteArray(10.0.0.1)\nB=@Invalid()\nC=@Rect(1 2 3 4)\n", false},
        Spelling{"Text", "A=Variant(x)\nB=@Varian(x)\nC=@ variant(x)\n", false},
        Spelling{"HexThatIsNoAt", "A=\\x4Variant(x)\n", false},
        Spelling{"LinesNotJoined", "A=@Vari\nant(x)\n", false}),
    [](const auto &tested) { return std::string(tested.param.name); });

// Made harmless, a key keeps its line and reads as a value written as a type; a line of no key
// is emptied; every other line is kept as it was.
TEST(DecodedType, ValuesMadeHarmlessKeepTheirKeysAndPlaces)
{
    const QByteArray content("[Settings]\nPort4ZOLT=4321\nJournalLimitMiB = @Vari\\\nant(\\0)\n"
                             "\\x40Variant(x)\nSourceAllow=10.0.0.0/8\n");
    const QByteArray harmless = SettingsSnapshot::withoutDecodedTypes(content);
    EXPECT_EQ(harmless, QByteArray("[Settings]\nPort4ZOLT=4321\nJournalLimitMiB =@Invalid()\n\n\n"
                                   "SourceAllow=10.0.0.0/8\n"));
    EXPECT_FALSE(SettingsSnapshot::holdsDecodedType(harmless));
}

} // namespace
