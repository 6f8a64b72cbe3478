/*
 * Checks LoadList, which reads a recipient file into a list widget and leaves the last line read
 * in a string. A good load replaces the old entries; a failed one returns false, shows one error
 * box and leaves both the list and the string as they were. The fixture holds the widget and the
 * string, so a test can load several times and look at what remains.
 */
#include "recipients/gui/ListBox.h"

#include "common/ModalHelper.h"
#include "common/WidgetSupport.h"
#include "common/TempDir.h"

#include <QDir>
#include <QFile>
#include <QListWidget>

#include <gtest/gtest.h>

namespace {

class LoadListTest : public ::testing::Test {
protected:
    bool Load(const QString& path)
    {
        return recipients::LoadList(path, list, line, nullptr);
    }

    // googletest builds a new fixture for each test, so every test starts with an empty folder,
    // list and line.
    TempDir dir;
    QListWidget list;
    QString line;
};

TEST_F(LoadListTest, BothEncodingsShowAccent)
{
    // The same accented letter comes as two UTF-8 bytes and then as one Windows-1252 byte; both
    // must show alike.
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
    // A load that only added entries would leave seven here: the old one and three from each pass.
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
    // The file has not changed and row 1 exists again, yet the selection must not carry over to
    // the new entries.
    ASSERT_TRUE(Load(path));
    EXPECT_TRUE(list.selectedItems().isEmpty());
}

TEST_F(LoadListTest, EmptyFileEmptiesList)
{
    list.addItem("old entry");
    line = "untouched";
    // An empty file is a success, not an error: the list is cleared, but with no last line to
    // store the string keeps its value.
    ASSERT_TRUE(Load(dir.Write("vuota.txt", "")));
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(line, "untouched");
}

TEST_F(LoadListTest, LongListIsNotCutAt16Bits)
{
    QByteArray bytes;
    // 40000 is past 32767, the largest signed 16-bit number, so a row counter of that size would
    // overflow before the end.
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
        // In place before the load, because the error box is shown and answered while Load is
        // still running.
        ModalHelper helper;
        EXPECT_FALSE(Load(path));
        EXPECT_EQ(Entries(list), (QStringList{"RM001   a@example.it", "MI002   b@example.it"}));
        EXPECT_EQ(line, "untouched");
        // ASSERT, because the lines below index the first box.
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
    // The path exists and ends in .txt, so neither its presence nor its name can give it away;
    // reading it has to fail.
    const QString path = dir.MakeFolder("cartella.txt");
    ExpectRefused(path, "\"" + QDir::toNativeSeparators(path) + "\"");
}

TEST_F(UnreadableList, NoPermission)
{
    // Root, for one, reads files whatever their mode, and the load would then succeed.
    if (!PermissionBitsHold())
        GTEST_SKIP() << "permission bits do not stop this process";
    const QString path = dir.Write("chiusa.txt", "a\r\n");
    // The owner keeps only the right to write, so the file is there but cannot be opened for
    // reading.
    QFile::setPermissions(path, QFileDevice::WriteOwner);
    ExpectRefused(path, "\"" + QDir::toNativeSeparators(path) + "\"");
}

TEST_F(UnreadableList, EmptyPathSaysNoFileChosen)
{
    ExpectRefused(QString(), QStringLiteral("Non è stato scelto"));
}

} // namespace
