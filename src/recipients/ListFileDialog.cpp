/*
 * Asks the user for a list file and returns its path, or nothing when the dialog is cancelled or
 * gives a blank name.
 */
#include "recipients/ListFileDialog.h"

#include <QDir>
#include <QFileDialog>

namespace recipients {

std::optional<QString> ChooseListFile(QWidget* parent)
{
    QFileDialog dialog(parent, QStringLiteral("Seleziona l'elenco E-mail"),
                       QDir::toNativeSeparators(QDir::rootPath()), QStringLiteral("Txt Files (*.txt)"));
    dialog.setObjectName(QStringLiteral("CommonDialog1"));
    // AnyFile also accepts a name that does not exist yet, so callers cannot count on the file
    // being there.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QString chosen = dialog.selectedFiles().value(0);
    if (chosen.trimmed().isEmpty())
        return std::nullopt;
    return chosen;
}

} // namespace recipients
