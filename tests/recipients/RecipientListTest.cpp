#include "recipients/RecipientList.h"

#include <QStringEncoder>

#include <gtest/gtest.h>

namespace {

struct SplitCase {
    const char* name;
    QByteArray bytes;
    QStringList lines;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitLines : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitLines, GivesEntries)
{
    EXPECT_EQ(recipients::SplitListLines(GetParam().bytes), GetParam().lines);
}

// The text as Notepad saves it as "Unicode" (little-endian) or "Unicode big endian": with a byte-order mark.
QByteArray Marked(const QString& text, QStringConverter::Encoding encoding)
{
    QStringEncoder encoder(encoding, QStringConverter::Flag::WriteBom);
    return encoder.encode(text);
}

const QStringList kThreeOffices = {"RM001   roma@sedi.it", "MI002   milano@sedi.it", "TO003   torino@sedi.it"};

INSTANTIATE_TEST_SUITE_P(
    Terminators, SplitLines,
    ::testing::Values(
        // The three line ends, and a mixture of them, give the same entries.
        SplitCase{"CrLf", "RM001   roma@sedi.it\r\nMI002   milano@sedi.it\r\nTO003   torino@sedi.it\r\n",
                  kThreeOffices},
        SplitCase{"LoneCr", "RM001   roma@sedi.it\rMI002   milano@sedi.it\rTO003   torino@sedi.it\r", kThreeOffices},
        SplitCase{"LoneLf", "RM001   roma@sedi.it\nMI002   milano@sedi.it\nTO003   torino@sedi.it\n", kThreeOffices},
        SplitCase{"Mixture", "RM001   roma@sedi.it\nMI002   milano@sedi.it\r\nTO003   torino@sedi.it\r", kThreeOffices},
        SplitCase{"EmptyLineIsEntry", "a\r\n\r\nb\n\nc", {"a", "", "b", "", "c"}},
        SplitCase{"LastLineWithoutTerminator", "a\r\nb", {"a", "b"}},
        SplitCase{"CrThenCrLfIsTwoLines", "a\r\r\nb", {"a", "", "b"}},
        SplitCase{"LfThenCrIsTwoLines", "a\n\rb", {"a", "", "b"}},
        SplitCase{"OnlyTerminatorIsOneEmptyEntry", "\r\n", {""}},
        SplitCase{"EmptyFileNoEntry", "", {}},
        // Each line is decoded on its own: one Windows-1252 byte spoils only its own line.
        SplitCase{"EncodingPerLine",
                  "RM001   citt\xC3\xA0@sedi.it\r\nMI002   perch\xE8@sedi.it\r\nTO003   \xC3\xA8\xE8@sedi.it\r\n",
                  {QStringLiteral("RM001   città@sedi.it"), QStringLiteral("MI002   perchè@sedi.it"),
                   QStringLiteral("TO003   Ã¨è@sedi.it")}},
        // With a byte-order mark the whole file is read by it, its line ends included.
        SplitCase{"Utf16LittleEndianWithMark",
                  Marked(QStringLiteral("RM001   città@sedi.it\r\nMI002\tperchè@sedi.it\r\n"), QStringConverter::Utf16LE),
                  {QStringLiteral("RM001   città@sedi.it"), QStringLiteral("MI002\tperchè@sedi.it")}},
        SplitCase{"Utf16BigEndianWithMark",
                  Marked(QStringLiteral("RM001   città@sedi.it\nMI002   €@sedi.it"), QStringConverter::Utf16BE),
                  {QStringLiteral("RM001   città@sedi.it"), QStringLiteral("MI002   €@sedi.it")}},
        // U+0D0A holds the bytes of CR LF: only decoded text is cut into lines.
        SplitCase{"Utf16CharacterHoldingTheBytesOfCrLf", Marked(QStringLiteral("a\u0D0Ab\r\nc"), QStringConverter::Utf16LE),
                  {QStringLiteral("a\u0D0Ab"), "c"}},
        SplitCase{"Utf8WithMark", "\xEF\xBB\xBFRM001   citt\xC3\xA0@sedi.it\r\nMI002   x@sedi.it",
                  {QStringLiteral("RM001   città@sedi.it"), "MI002   x@sedi.it"}},
        SplitCase{"Utf16MarkOnly", "\xFF\xFE", {}},
        // The DOS end-of-file mark (Ctrl-Z) ends the list; nothing after it is an office.
        SplitCase{"EndOfFileMarkAfterTheLastLine", "RM001   roma@sedi.it\r\nMI002   milano@sedi.it\r\n\x1A",
                  {"RM001   roma@sedi.it", "MI002   milano@sedi.it"}},
        SplitCase{"EndOfFileMarkEndsTheLastLine", "RM001   roma@sedi.it\r\nMI002   milano@sedi.it\x1A",
                  {"RM001   roma@sedi.it", "MI002   milano@sedi.it"}},
        SplitCase{"NothingAfterTheMarkIsRead", "RM001   roma@sedi.it\r\n\x1A\r\nTO003   torino@sedi.it\r\n\x1A",
                  {"RM001   roma@sedi.it"}},
        SplitCase{"OnlyTheMark", "\x1A", {}},
        SplitCase{"MarkAfterAWindows1252Line", "MI002   perch\xE8@sedi.it\r\n\x1A",
                  {QStringLiteral("MI002   perchè@sedi.it")}},
        SplitCase{"Utf16EndOfFileMark", Marked(QStringLiteral("RM001   città@sedi.it\r\n\u001A"), QStringConverter::Utf16LE),
                  {QStringLiteral("RM001   città@sedi.it")}},
        // U+1A0D holds the byte 0x1A in UTF-16: only the decoded mark ends the list.
        SplitCase{"Utf16CharacterHoldingTheByteOfTheMark",
                  Marked(QStringLiteral("a\u1A0Db\r\nc"), QStringConverter::Utf16LE), {QStringLiteral("a\u1A0Db"), "c"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
