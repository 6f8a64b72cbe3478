/*
 * Carries out the window's commands on the recipient list: open, reload, edit, select all. The
 * path belongs to the caller and is shared by them: OpenNewList and EditList store a newly chosen
 * file in it, and ReloadList reads whatever it names. EditList can also create the chosen file
 * before handing it to the editor, and it leaves the entries alone until the user reloads them.
 */
#include "recipients/gui/ListCommands.h"

#include "platform/editor/TextEditor.h"
#include "recipients/gui/ListBox.h"
#include "recipients/gui/ListFileDialog.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QItemSelection>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>

namespace recipients {
namespace {

QString Shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

void StartEditorOn(QWidget* parent, const QString& path)
{
    // The callback holds a guarded pointer: if the window is destroyed before a failure is
    // reported, it turns null and the box opens without a parent instead of using a dead widget.
    const QPointer<QWidget> window(parent);
    const auto reportFailure = [window, path](const QString& reason) {
        QMessageBox::critical(
            window, QStringLiteral("Editor non avviato"),
            QStringLiteral("L'editor di testo non ha aperto il file \"%1\":\n%2").arg(Shown(path), reason));
    };
    // A false return is reported below, with advice when there is some; reportFailure covers a
    // failure that comes with a reason of its own.
    if (editor::StartTextEditor(path, reportFailure))
        return;
    QString text = QStringLiteral("Impossibile avviare l'editor di testo per il file \"%1\".").arg(Shown(path));
    if (const QString advice = editor::NoEditorAdvice(); !advice.isEmpty())
        text += u'\n' + advice;
    QMessageBox::critical(parent, QStringLiteral("Editor non avviato"), text);
}

// As Notepad does for a name that does not exist yet: offer to create it.
bool AskToCreate(QWidget* parent, const QString& path)
{
    QMessageBox question(QMessageBox::Question, QStringLiteral("Modifica Lista"),
                         QStringLiteral("Il file \"%1\" non esiste. Crearlo?").arg(Shown(path)),
                         QMessageBox::Yes | QMessageBox::No, parent);
    // The labels are set by hand, so the answers read in Italian whatever translation Qt has
    // loaded.
    question.button(QMessageBox::Yes)->setText(QStringLiteral("Sì"));
    question.button(QMessageBox::No)->setText(QStringLiteral("No"));
    question.setDefaultButton(QMessageBox::Yes);
    return question.exec() == QMessageBox::Yes;
}

bool CreateEmpty(QWidget* parent, const QString& path)
{
    // NewOnly: never truncate a file that appeared meanwhile, never follow a dangling link.
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        file.close();
        return true;
    }
    QMessageBox::critical(parent, QStringLiteral("Editor non avviato"),
                          QStringLiteral("Impossibile creare il file \"%1\": %2").arg(Shown(path), file.errorString()));
    return false;
}

} // namespace

void OpenNewList(QWidget* parent, QString& listFilePath, QListWidget& list)
{
    const std::optional<QString> chosen = ChooseListFile(parent);
    if (!chosen)
        return;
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

    // The chooser is skipped only when the current path still names a file; an empty path or a
    // file since removed leads to a new choice.
    if (!listFilePath.isEmpty() && QFileInfo(listFilePath).isFile()) {
        StartEditorOn(parent, listFilePath);
        return;
    }
    const std::optional<QString> chosen = ChooseListFile(parent);
    if (!chosen)
        return;
    listFilePath = *chosen;
    // The chooser accepts names that do not exist. A link whose target is missing counts as not
    // existing too, and CreateEmpty then refuses it.
    if (!QFileInfo::exists(listFilePath)) {
        // The order matters: nothing is created unless the user agrees. A No ends quietly, while a
        // failed creation has already shown its own box.
        if (!AskToCreate(parent, listFilePath) || !CreateEmpty(parent, listFilePath))
            return;
    }
    StartEditorOn(parent, listFilePath);
}

void SelectAll(QListWidget& list)
{
    const int count = list.count();
    // An empty list has no first or last row to build the range from.
    if (count == 0)
        return;
    // One range instead of one change per entry: long lists stay quick.
    QAbstractItemModel* model = list.model();
    list.selectionModel()->select(QItemSelection(model->index(0, 0), model->index(count - 1, 0)),
                                  QItemSelectionModel::Select);
}

} // namespace recipients
