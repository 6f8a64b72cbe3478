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
        DecodeCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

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
