#include "platform/text/TextCodec.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

struct DecodeCase {
    const char* name;
    QByteArray bytes;
    QString text;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class Decode : public ::testing::TestWithParam<DecodeCase> {};

// Windows reads and writes the ANSI code page; the cases here are Windows-1252's.
bool SystemCodePageIsWindows1252()
{
#ifdef _WIN32
    return GetACP() == 1252;
#else
    return true;
#endif
}

TEST_P(Decode, GivesText)
{
    if (!SystemCodePageIsWindows1252())
        GTEST_SKIP() << "the ANSI code page is not Windows-1252";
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
        // Without a mark, bytes that could be UTF-16 are still 8-bit text.
        DecodeCase{"Utf16WithoutMarkIsNotGuessed", QByteArray("a\0b\0", 4), QString::fromLatin1("a\0b\0", 4)},
        DecodeCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeMarked, OnlyTextWithAByteOrderMark)
{
    const struct {
        const char* what;
        QByteArray bytes;
        std::optional<QString> text;
    } cases[] = {
        {"UTF-8", "\xEF\xBB\xBF" "abc", QString("abc")},
        {"UTF-16 little-endian", QByteArray("\xFF\xFE" "a\0\xE8\0", 6), QStringLiteral("aè")},
        {"UTF-16 big-endian", QByteArray("\xFE\xFF" "\0a\0\xE8", 6), QStringLiteral("aè")},
        {"UTF-16 pair", QByteArray("\xFF\xFE" "\x3D\xD8\x00\xDE", 6), QStringLiteral("\U0001F600")},
        // What is not a character reads as one that cannot be read, never as half a pair.
        {"UTF-16 lone surrogate", QByteArray("\xFF\xFE" "\x3D\xD8" "a\0", 6), QStringLiteral("\uFFFDa")},
        {"UTF-16 and a NUL, not UTF-32", QByteArray("\xFF\xFE\0\0" "a\0", 6), QString::fromUtf16(u"\0a", 2)},
        {"UTF-16 odd length", QByteArray("\xFF\xFE" "a\0b", 5), QStringLiteral("a\uFFFD")},
        {"no mark", "abc", std::nullopt},
        {"Windows-1252", "perch\xE8", std::nullopt},
        {"UTF-32 big-endian mark", QByteArray("\0\0\xFE\xFF" "\0\0\0a", 8), std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<QString> text = text::DecodeMarkedText(c.bytes);
        EXPECT_EQ(text, c.text) << c.what;
        if (text) {
            EXPECT_TRUE(text->isValidUtf16()) << c.what;
        }
    }
}

TEST(Encode, WritesTheSystemCodePage)
{
    if (!SystemCodePageIsWindows1252())
        GTEST_SKIP() << "the ANSI code page is not Windows-1252";
#ifdef _WIN32
    EXPECT_EQ(text::EncodeText(QStringLiteral("è€")), QByteArray("\xE8\x80"));
    // What the code page cannot hold is refused, not written as '?' or a look-alike ("A" for "Ā").
    for (const QString& foreign : {QStringLiteral("Москва"), QStringLiteral("città ω"), QStringLiteral("Ārija"),
                                   QStringLiteral("😀")})
        EXPECT_EQ(text::EncodeText(foreign), std::nullopt) << foreign.toStdString();
#else
    EXPECT_EQ(text::EncodeText(QStringLiteral("è€")), QByteArray("\xC3\xA8\xE2\x82\xAC"));
    EXPECT_EQ(text::EncodeText(QStringLiteral("Москва 😀")), QStringLiteral("Москва 😀").toUtf8());
#endif
    EXPECT_EQ(text::EncodeText(QString()), QByteArray());
    EXPECT_EQ(text::DecodeText(*text::EncodeText(QStringLiteral("città"))), QStringLiteral("città"));
}

} // namespace
