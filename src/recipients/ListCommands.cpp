/*
 * Carries out the window's commands on the recipient list: open another file, read the current one
 * again, edit it in a text editor, select every entry. The caller owns the path and the list
 * widget; opening and editing may replace the path, and reloading uses it as it stands. EditList
 * does not touch the entries, so an edit shows only after ReloadList.
 */
#include "recipients/ListCommands.h"

#include "platform/editor/TextEditor.h"
#include "recipients/ListFileDialog.h"
#include "recipients/RecipientList.h"

#include <QDir>
#include <QFileInfo>
#include <QItemSelection>
#include <QListWidget>
#include <QMessageBox>

namespace recipients {
namespace {

void StartEditorOn(QWidget* parent, const QString& path)
{
    if (editor::StartTextEditor(path))
        return;
    QMessageBox::critical(parent, QStringLiteral("Editor non avviato"),
                          QStringLiteral("Impossibile avviare l'editor di testo per il file \"%1\".")
                              .arg(QDir::toNativeSeparators(path)));
}

} // namespace

void OpenNewList(QWidget* parent, QString& listFilePath, QListWidget& list)
{
    const std::optional<QString> chosen = ChooseListFile(parent);
    if (!chosen)
        return;
    // Reached only after a choice: a cancelled dialog leaves both path and entries as they were.
    listFilePath = *chosen;
    QString line;
    LoadList(listFilePath, list, line, parent);
}

void ReloadList(QWidget* parent, const QString& listFilePath, QListWidget& list)
{
    QString line;
    LoadList(listFilePath, list, line, parent);
}

void EditList(QWidget* parent, QString& listFilePath)
{
    QMessageBox notice(QMessageBox::Information, QStringLiteral("OK!"),
                       QStringLiteral("Una volta modificato il file di testo, ") + QStringLiteral("\r\n")
                           + QStringLiteral("premi il pulsante \"Refresh Lista\""),
                       QMessageBox::Ok, parent);
    notice.exec();

    if (!listFilePath.isEmpty() && QFileInfo(listFilePath).isFile()) {
        StartEditorOn(parent, listFilePath);
        return;
    }
    const std::optional<QString> chosen = ChooseListFile(parent);
    if (!chosen)
        return;
    // Kept before the editor starts, so that a later ReloadList reads the file being edited.
    listFilePath = *chosen;
    StartEditorOn(parent, listFilePath);
}

void SelectAll(QListWidget& list)
{
    const int count = list.count();
    if (count == 0)
        return;
    // One range instead of one change per entry: long lists stay quick.
    QAbstractItemModel* model = list.model();
    // Both ends are included: three entries give rows 0 to 2.
    list.selectionModel()->select(QItemSelection(model->index(0, 0), model->index(count - 1, 0)),
                                  QItemSelectionModel::Select);
}

} // namespace recipients
