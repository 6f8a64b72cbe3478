#include "recipients/RecipientList.h"

#include "common/ModalHelper.h"
#include "common/WidgetSupport.h"
#include "common/TempDir.h"

#include <QDir>
#include <QFile>
#include <QListWidget>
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
        SplitCase{"Utf16MarkOnly", "\xFF\xFE", {}}),
    [](const auto& info) { return std::string(info.param.name); });

class LoadListTest : public ::testing::Test {
protected:
    bool Load(const QString& path)
    {
        return recipients::LoadList(path, list, line, nullptr);
    }

    TempDir dir;
    QListWidget list;
    QString line;
};

TEST_F(LoadListTest, BothEncodingsShowAccent)
{
    for (const QByteArray& bytes : {QByteArray("RM001   citt\xC3\xA8@example.it\r\n"),
                                    QByteArray("RM001   citt\xE8@example.it\r\n")}) {
        ASSERT_TRUE(Load(dir.Write("lista.txt", bytes)));
        EXPECT_EQ(Entries(list), QStringList{QStringLiteral("RM001   cittè@example.it")});
    }
}

TEST_F(LoadListTest, ReloadReplacesEntriesAndKeepsLastLine)
{
    const QString path = dir.Write("lista.txt", "RM001   a@example.it\r\n\r\nMI002   b@example.it");
    list.addItem("old entry");
    ASSERT_TRUE(Load(path));
    ASSERT_TRUE(Load(path));
    EXPECT_EQ(Entries(list), (QStringList{"RM001   a@example.it", "", "MI002   b@example.it"}));
    EXPECT_EQ(line, "MI002   b@example.it");
}

TEST_F(LoadListTest, SelectionIsLostOnReload)
{
    const QString path = dir.Write("lista.txt", "a\r\nb\r\n");
    list.setSelectionMode(QAbstractItemView::ExtendedSelection);
    ASSERT_TRUE(Load(path));
    list.item(1)->setSelected(true);
    ASSERT_TRUE(Load(path));
    EXPECT_TRUE(list.selectedItems().isEmpty());
}

TEST_F(LoadListTest, EmptyFileEmptiesList)
{
    list.addItem("old entry");
    line = "untouched";
    ASSERT_TRUE(Load(dir.Write("vuota.txt", "")));
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(line, "untouched");
}

TEST_F(LoadListTest, LongListIsNotCutAt16Bits)
{
    QByteArray bytes;
    for (int i = 0; i < 40000; ++i)
        bytes += QByteArray::number(i).rightJustified(5, '0') + "   s" + QByteArray::number(i) + "@example.it\r\n";
    ASSERT_TRUE(Load(dir.Write("lunga.txt", bytes)));
    ASSERT_EQ(list.count(), 40000);
    EXPECT_EQ(list.item(39999)->text(), "39999   s39999@example.it");
    EXPECT_EQ(line, "39999   s39999@example.it");
}

class UnreadableList : public LoadListTest {
protected:
    // Loads `path` into a list that already holds entries and checks the failure is reported and harmless.
    void ExpectRefused(const QString& path, const QString& namedInText)
    {
        list.addItems({"RM001   a@example.it", "MI002   b@example.it"});
        line = "untouched";
        ModalHelper helper;
        EXPECT_FALSE(Load(path));
        EXPECT_EQ(Entries(list), (QStringList{"RM001   a@example.it", "MI002   b@example.it"}));
        EXPECT_EQ(line, "untouched");
        ASSERT_EQ(helper.Boxes().size(), 1u);
        EXPECT_EQ(helper.Boxes()[0].icon, QMessageBox::Critical);
        EXPECT_TRUE(helper.Boxes()[0].text.contains(namedInText)) << helper.Boxes()[0].text.toStdString();
    }
};

TEST_F(UnreadableList, MissingFile)
{
    const QString path = dir.FilePath("manca.txt");
    ExpectRefused(path, "\"" + QDir::toNativeSeparators(path) + "\"");
}

TEST_F(UnreadableList, Folder)
{
    const QString path = dir.MakeFolder("cartella.txt");
    ExpectRefused(path, "\"" + QDir::toNativeSeparators(path) + "\"");
}

TEST_F(UnreadableList, NoPermission)
{
    if (!PermissionBitsHold())
        GTEST_SKIP() << "permission bits do not stop this process";
    const QString path = dir.Write("chiusa.txt", "a\r\n");
    QFile::setPermissions(path, QFileDevice::WriteOwner);
    ExpectRefused(path, "\"" + QDir::toNativeSeparators(path) + "\"");
}

TEST_F(UnreadableList, EmptyPathSaysNoFileChosen)
{
    ExpectRefused(QString(), QStringLiteral("Non è stato scelto"));
}

} // namespace
