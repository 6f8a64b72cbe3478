/*
 * Opens the list-file dialog through ChooseListFile and answers it from a callback, since the call
 * does not return until the dialog is closed. One test reads the dialog's settings and cancels;
 * the other accepts a path and expects it back unchanged.
 */
#include "recipients/ListFileDialog.h"

#include "common/ModalHelper.h"
#include "common/WidgetSupport.h"
#include "common/TempDir.h"

#include <QDir>
#include <QFileDialog>

#include <gtest/gtest.h>

namespace {

TEST(ChooseListFile, ShowsTitleFilterAndRootFolder)
{
    QString title, objectName, folder;
    QStringList filters;
    QFileDialog::FileMode fileMode{};
    QFileDialog::AcceptMode acceptMode{};
    ModalHelper helper;
    // The callback has to be set before the call below. It copies the settings out while the
    // dialog is still open, and they are compared after it has gone.
    helper.OnDialog([&](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle();
        objectName = dialog->objectName();
        folder = dialog->directory().absolutePath();
        filters = dialog->nameFilters();
        fileMode = dialog->fileMode();
        acceptMode = dialog->acceptMode();
        dialog->reject();
    });
    EXPECT_EQ(recipients::ChooseListFile(nullptr), std::nullopt);
    EXPECT_EQ(helper.DialogsSeen(), 1);
    EXPECT_EQ(title, "Seleziona l'elenco E-mail");
    EXPECT_EQ(objectName, "CommonDialog1");
    EXPECT_EQ(folder, QDir::rootPath());
    EXPECT_EQ(filters, QStringList{"Txt Files (*.txt)"});
    // AnyFile accepts a name that does not exist yet, where ExistingFile would refuse it.
    EXPECT_EQ(fileMode, QFileDialog::AnyFile);
    EXPECT_EQ(acceptMode, QFileDialog::AcceptOpen);
}

TEST(ChooseListFile, GivesFullPathOfExistingOrTypedName)
{
    TempDir dir;
    // Only the first path is written to disk; the second must come back without any warning box.
    for (const QString& path : {dir.Write("lista.txt", "a\r\n"), dir.FilePath("nuova lista.txt")}) {
        ModalHelper helper;
        helper.OnDialog(AcceptFileDialogWith(path));
        EXPECT_EQ(recipients::ChooseListFile(nullptr), std::optional<QString>(path));
        EXPECT_TRUE(helper.Boxes().empty());
    }
}

} // namespace
