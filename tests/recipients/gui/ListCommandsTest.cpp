#include "recipients/gui/ListCommands.h"

#include "common/ModalHelper.h"
#include "common/WidgetSupport.h"
#include "common/StandInEditor.h"
#include "common/TempDir.h"

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QString kNotice = QStringLiteral("Una volta modificato il file di testo, \r\npremi il pulsante \"Refresh Lista\"");

class ListCommands : public ::testing::Test {
protected:
    void SetUp() override { list.setSelectionMode(QAbstractItemView::ExtendedSelection); }

    QStringList EditorArguments(int waitMs = 5000) const { return editor.Arguments(waitMs); }

    TempDir dir;
    StandInEditor editor{dir.FilePath("editor-record.txt")};
    QListWidget list;
};

TEST_F(ListCommands, EditOpensCurrentListFileAfterNotice)
{
#ifdef _WIN32
    // Windows allows no quotation mark in a file name.
    QString listFilePath = dir.Write("lista scelta all'avvio.txt", "a\r\n");
#else
    QString listFilePath = dir.Write("lista scelta \"all'avvio\".txt", "a\r\n");
#endif
    const QString chosen = listFilePath;
    ModalHelper helper;
    recipients::EditList(nullptr, listFilePath);
    EXPECT_EQ(helper.DialogsSeen(), 0);
    ASSERT_EQ(helper.Boxes().size(), 1u);
    EXPECT_EQ(helper.Boxes()[0].icon, QMessageBox::Information);
    EXPECT_EQ(helper.Boxes()[0].title, "OK!");
    EXPECT_EQ(helper.Boxes()[0].text, kNotice);
    EXPECT_EQ(EditorArguments(), QStringList{QDir::toNativeSeparators(chosen)});
    EXPECT_EQ(listFilePath, chosen);
}

struct NoListFileCase {
    const char* name;
    QString (*make)(const TempDir&);
};

void PrintTo(const NoListFileCase& c, std::ostream* os) { *os << c.name; }

class EditWithoutListFile : public ListCommands, public ::testing::WithParamInterface<NoListFileCase> {};

TEST_P(EditWithoutListFile, NoticeThenDialogThenEditorOnChosenFile)
{
    QString listFilePath = GetParam().make(dir);
    // No quotes here: the dialog's name box reads quoted text as several names.
    const QString chosen = dir.Write("la mia  lista 2.txt", "a\r\n");
    ModalHelper helper;
    size_t boxesBeforeDialog = 0;
    helper.OnDialog([&](QWidget* dialog) {
        boxesBeforeDialog = helper.Boxes().size();
        AcceptFileDialogWith(chosen)(dialog);
    });
    recipients::EditList(nullptr, listFilePath);
    EXPECT_EQ(helper.DialogsSeen(), 1);
    EXPECT_EQ(boxesBeforeDialog, 1u);
    ASSERT_EQ(helper.Boxes().size(), 1u);
    EXPECT_EQ(helper.Boxes()[0].text, kNotice);
    EXPECT_EQ(listFilePath, chosen);
    EXPECT_EQ(EditorArguments(), QStringList{QDir::toNativeSeparators(chosen)});
}

TEST_P(EditWithoutListFile, CancelledDialogStartsNothing)
{
    QString listFilePath = GetParam().make(dir);
    const QString before = listFilePath;
    ModalHelper helper;
    helper.OnDialog(CancelDialog());
    recipients::EditList(nullptr, listFilePath);
    EXPECT_EQ(helper.DialogsSeen(), 1);
    ASSERT_EQ(helper.Boxes().size(), 1u);
    EXPECT_EQ(listFilePath, before);
    EXPECT_EQ(EditorArguments(500), QStringList{});
}

INSTANTIATE_TEST_SUITE_P(
    ListFilePath, EditWithoutListFile,
    ::testing::Values(NoListFileCase{"Empty", [](const TempDir&) { return QString(); }},
                      NoListFileCase{"Missing", [](const TempDir& d) { return d.FilePath("sparita.txt"); }},
                      NoListFileCase{"Folder", [](const TempDir& d) { return d.MakeFolder("cartella.txt"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListCommands, EditorThatCannotStartIsReported)
{
#ifdef _WIN32
    GTEST_SKIP() << "Notepad is named by its full path: PATH cannot hide it";
#endif
    TempDir emptyPath;
    qputenv("PATH", QFile::encodeName(emptyPath.Path()));
    QString listFilePath = dir.Write("lista.txt", "a\r\n");
    const QString before = listFilePath;
    list.addItem("entry");
    ModalHelper helper;
    recipients::EditList(nullptr, listFilePath);
    ASSERT_EQ(helper.Boxes().size(), 2u);
    EXPECT_EQ(helper.Boxes()[0].text, kNotice);
    EXPECT_EQ(helper.Boxes()[1].icon, QMessageBox::Critical);
    EXPECT_TRUE(helper.Boxes()[1].text.contains(QDir::toNativeSeparators(before)));
    // No editor at all: the box says which to install.
    EXPECT_TRUE(helper.Boxes()[1].text.contains("sudo apt install mousepad")) << helper.Boxes()[1].text.toStdString();
    EXPECT_EQ(listFilePath, before);
    EXPECT_EQ(Entries(list), QStringList{"entry"});
}

TEST_F(ListCommands, SelectAll)
{
    recipients::SelectAll(list);
    EXPECT_TRUE(list.selectedItems().isEmpty());

    list.addItems({"a", "", "c"});
    list.item(1)->setSelected(true);
    recipients::SelectAll(list);
    EXPECT_EQ(list.selectedItems().size(), 3);
}

TEST_F(ListCommands, OpenNewListLoadsChosenFileAndDropsSelection)
{
    QString listFilePath = dir.Write("vecchia.txt", "old1\r\nold2\r\n");
    list.addItems({"old1", "old2"});
    list.item(0)->setSelected(true);
    const QString chosen = dir.Write("nuova lista.txt", "RM001   a@example.it\r\nMI002   b@example.it\r\n");
    ModalHelper helper;
    helper.OnDialog(AcceptFileDialogWith(chosen));
    recipients::OpenNewList(nullptr, listFilePath, list);
    EXPECT_TRUE(helper.Boxes().empty());
    EXPECT_EQ(listFilePath, chosen);
    EXPECT_EQ(Entries(list), (QStringList{"RM001   a@example.it", "MI002   b@example.it"}));
    EXPECT_TRUE(list.selectedItems().isEmpty());
}

TEST_F(ListCommands, OpenNewListCancelledChangesNothing)
{
    QString listFilePath = dir.Write("vecchia.txt", "old\r\n");
    const QString before = listFilePath;
    list.addItem("old");
    list.item(0)->setSelected(true);
    ModalHelper helper;
    helper.OnDialog(CancelDialog());
    recipients::OpenNewList(nullptr, listFilePath, list);
    EXPECT_EQ(helper.DialogsSeen(), 1);
    EXPECT_EQ(listFilePath, before);
    EXPECT_EQ(Entries(list), QStringList{"old"});
    EXPECT_TRUE(list.item(0)->isSelected());
}

TEST_F(ListCommands, OpenNewListOfTypedMissingNameKeepsEntries)
{
    QString listFilePath;
    list.addItem("old");
    const QString typed = dir.FilePath("non esiste.txt");
    ModalHelper helper;
    helper.OnDialog(AcceptFileDialogWith(typed));
    recipients::OpenNewList(nullptr, listFilePath, list);
    EXPECT_EQ(listFilePath, typed);
    EXPECT_EQ(Entries(list), QStringList{"old"});
    ASSERT_EQ(helper.Boxes().size(), 1u);
    EXPECT_EQ(helper.Boxes()[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(helper.Boxes()[0].text.contains(QDir::toNativeSeparators(typed)));
}

TEST_F(ListCommands, ReloadTwiceNeverDoubles)
{
    const QString listFilePath = dir.Write("lista.txt", "a\r\nb\r\n");
    ModalHelper helper;
    recipients::ReloadList(nullptr, listFilePath, list);
    recipients::ReloadList(nullptr, listFilePath, list);
    EXPECT_EQ(Entries(list), (QStringList{"a", "b"}));
    EXPECT_TRUE(helper.Boxes().empty());
}

TEST_F(ListCommands, ReloadFailureKeepsEntriesAndIsReported)
{
    const QString gone = dir.Write("cancellata.txt", "x\r\n");
    QFile::remove(gone);
    for (const auto& [path, named] : {std::pair{QString(), QStringLiteral("Non è stato scelto")},
                                      std::pair{gone, QDir::toNativeSeparators(gone)}}) {
        list.clear();
        list.addItems({"a", "b"});
        ModalHelper helper;
        recipients::ReloadList(nullptr, path, list);
        EXPECT_EQ(Entries(list), (QStringList{"a", "b"}));
        ASSERT_EQ(helper.Boxes().size(), 1u);
        EXPECT_EQ(helper.Boxes()[0].icon, QMessageBox::Critical);
        EXPECT_TRUE(helper.Boxes()[0].text.contains(named)) << helper.Boxes()[0].text.toStdString();
    }
}

} // namespace
