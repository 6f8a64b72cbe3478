#include "recipients/gui/ListFileDialog.h"

#include "common/ModalHelper.h"
#include "common/WidgetSupport.h"
#include "common/TempDir.h"

#include <QAbstractFileIconProvider>
#include <QDir>
#include <QFileDialog>
#include <QSettings>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

TEST(ChooseListFile, ShowsTitleFilterAndRootFolder)
{
    QString title, objectName, folder;
    QStringList filters;
    QFileDialog::FileMode fileMode{};
    QFileDialog::AcceptMode acceptMode{};
    ModalHelper helper;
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
    EXPECT_EQ(fileMode, QFileDialog::AnyFile);
    EXPECT_EQ(acceptMode, QFileDialog::AcceptOpen);
}

TEST(ChooseListFile, GivesFullPathOfExistingOrTypedName)
{
    TempDir dir;
    for (const QString& path : {dir.Write("lista.txt", "a\r\n"), dir.FilePath("nuova lista.txt")}) {
        ModalHelper helper;
        helper.OnDialog(AcceptFileDialogWith(path));
        EXPECT_EQ(recipients::ChooseListFile(nullptr), std::optional<QString>(path));
        EXPECT_TRUE(helper.Boxes().empty());
    }
}

// What Qt's file dialogs of every program remember, in the user's shared settings.
QVariantMap QtDialogSettings()
{
    QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
    settings.beginGroup(QStringLiteral("FileDialog"));
    QVariantMap values;
    for (const QString& key : settings.allKeys())
        values.insert(key, settings.value(key));
    return values;
}

TEST(ChooseListFile, StartsAtTheRootWhateverQtRemembersAndAddsNothingToIt)
{
    TempDir dir;
    const QString elsewhere = dir.MakeFolder("altrove");
    const QString browsed = dir.MakeFolder("sfogliata");
    {
        // Another program's dialog was last in a folder of its own.
        QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
        settings.beginGroup(QStringLiteral("FileDialog"));
        settings.setValue("lastVisited", QUrl::fromLocalFile(elsewhere).toString());
        settings.setValue("history", QStringList{QUrl::fromLocalFile(elsewhere).toString()});
        settings.setValue("viewMode", "Detail");
    }
    const QVariantMap before = QtDialogSettings();

    QStringList folders;
    QStringList histories;
    ModalHelper helper;
    for (int i = 0; i < 2; ++i)
        helper.OnDialog([&](QWidget* widget) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            ASSERT_NE(dialog, nullptr);
            folders << dialog->directory().absolutePath();
            histories << dialog->history().join(u'|');
            // The user browses away, then cancels.
            dialog->setDirectory(browsed);
            dialog->reject();
        });
    EXPECT_EQ(recipients::ChooseListFile(nullptr), std::nullopt);
    EXPECT_EQ(recipients::ChooseListFile(nullptr), std::nullopt);

    EXPECT_EQ(folders, QStringList({QDir::rootPath(), QDir::rootPath()}));
    for (const QString& history : histories)
        EXPECT_FALSE(history.contains(browsed)) << history.toStdString();
    EXPECT_EQ(QtDialogSettings(), before);
}

// A file's type is told from its name alone: reading a file of /proc to sniff it can block for ever.
TEST(ChooseListFile, TellsFileTypesWithoutReadingTheFiles)
{
    TempDir dir;
    const QString sniffable = dir.Write("kmsg", "%PDF-1.4\n");
    const QString plain = dir.Write("vuoto", "");
    QString sniffedType, plainType;
    ModalHelper helper;
    helper.OnDialog([&](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        ASSERT_NE(dialog, nullptr);
        ASSERT_NE(dialog->iconProvider(), nullptr);
        sniffedType = dialog->iconProvider()->type(QFileInfo(sniffable));
        plainType = dialog->iconProvider()->type(QFileInfo(plain));
        dialog->reject();
    });
    recipients::ChooseListFile(nullptr);
    EXPECT_EQ(helper.DialogsSeen(), 1);
    EXPECT_EQ(sniffedType, plainType);
}

} // namespace
