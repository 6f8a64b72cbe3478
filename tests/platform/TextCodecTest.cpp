#include "platform/text/TextCodec.h"

#include <gtest/gtest.h>

namespace {

struct DecodeCase {
    const char* name;
    QByteArray bytes;
    QString text;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, GivesText)
{
    EXPECT_EQ(text::DecodeText(GetParam().bytes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, Decode,
    ::testing::Values(
        DecodeCase{"Ascii", "RM001   roma@example.it\r\n", "RM001   roma@example.it\r\n"},
        DecodeCase{"Utf8Accents", "perch\xC3\xA8 citt\xC3\xA0", QStringLiteral("perchè città")},
        DecodeCase{"Cp1252Accents", "perch\xE8 citt\xE0", QStringLiteral("perchè città")},
        DecodeCase{"Cp1252EuroAndQuotes", "\x80 \x93x\x94", QStringLiteral("€ “x”")},
        // A single invalid byte sends the whole text to Windows-1252, valid UTF-8 sequences included.
        DecodeCase{"MixedFallsBackWhole", "\xC3\xA8 \xE8", QStringLiteral("Ã¨ è")},
        DecodeCase{"Utf8BomIsDropped", "\xEF\xBB\xBF" "abc", "abc"},
        DecodeCase{"Utf16LittleEndianWithMark", QByteArray("\xFF\xFE" "a\0\xE8\0", 6), QStringLiteral("aè")},
        DecodeCase{"Utf16BigEndianWithMark", QByteArray("\xFE\xFF" "\0a\0\xE8", 6), QStringLiteral("aè")},
        // Without a mark, bytes that could be UTF-16 are still 8-bit text.
        DecodeCase{"Utf16WithoutMarkIsNotGuessed", QByteArray("a\0b\0", 4), QString::fromLatin1("a\0b\0", 4)},
        DecodeCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeMarked, OnlyTextWithAByteOrderMark)
{
    EXPECT_EQ(text::DecodeMarkedText("\xEF\xBB\xBF" "abc"), std::optional<QString>("abc"));
    EXPECT_EQ(text::DecodeMarkedText(QByteArray("\xFF\xFE" "a\0", 4)), std::optional<QString>("a"));
    EXPECT_EQ(text::DecodeMarkedText("abc"), std::nullopt);
    EXPECT_EQ(text::DecodeMarkedText("perch\xE8"), std::nullopt);
    EXPECT_EQ(text::DecodeMarkedText(""), std::nullopt);
}

TEST(Encode, WritesUtf8)
{
    EXPECT_EQ(text::EncodeText(QStringLiteral("è€")), QByteArray("\xC3\xA8\xE2\x82\xAC"));
    EXPECT_EQ(text::DecodeText(text::EncodeText(QStringLiteral("città"))), QStringLiteral("città"));
}

} // namespace
