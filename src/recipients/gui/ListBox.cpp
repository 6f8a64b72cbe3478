/*
 * Fills the list widget from a file through ReadListFile, or tells the user why it could not and
 * that the present entries stay.
 */
#include "recipients/gui/ListBox.h"

#include "recipients/RecipientList.h"

#include <QDir>
#include <QListWidget>
#include <QMessageBox>

namespace recipients {
namespace {

void ReportUnreadable(QWidget* parent, const QString& path)
{
    const QString reason = path.isEmpty()
        ? QStringLiteral("Non è stato scelto alcun file di elenco.")
        : QStringLiteral("Impossibile leggere il file \"%1\".").arg(QDir::toNativeSeparators(path));
    QMessageBox::critical(parent, QStringLiteral("Lista non caricata"),
                          reason + QStringLiteral("\nLa lista attuale resta invariata."));
}

} // namespace

bool LoadList(const QString& path, QListWidget& list, QString& lineVariable, QWidget* messageParent)
{
    // The whole file is read before the list is touched, so a failure keeps the entries.
    const std::optional<QStringList> lines = ReadListFile(path);
    if (!lines) {
        ReportUnreadable(messageParent, path);
        return false;
    }
    list.clear();
    list.addItems(*lines);
    // last() needs at least one line. An empty file still counts as loaded: the list is cleared,
    // lineVariable keeps its earlier value and true is returned.
    if (!lines->isEmpty())
        lineVariable = lines->last();
    return true;
}

} // namespace recipients
