#pragma once

#include "folders/gui/FolderWatch.h"

#include <QListWidget>
#include <QString>
#include <QStringList>

namespace folders {

// The ordinary, not hidden files of one folder, by name. The list follows
// the folder while it shows it: files added, removed or renamed there by
// other programs appear and go, and the selection stays on the names still there.
class FileList : public QListWidget {
    Q_OBJECT

public:
    explicit FileList(QWidget* parent = nullptr);
    explicit FileList(QAbstractItemView::SelectionMode mode, QWidget* parent = nullptr);

    QString Folder() const { return folder_; }
    // Shows the files of path as they are now, none selected.
    void SetFolder(const QString& path);
    // Reads the folder again, keeping the selection and the current entry where their names are still there.
    void Refresh();

    QStringList Names() const;
    // The selected entries, in list order.
    QStringList SelectedNames() const;
    QString FullPath(const QString& name) const;

private:
    QString folder_;
    FolderWatch watch_;
};

} // namespace folders
