#pragma once

#include <QListWidget>
#include <QString>
#include <QStringList>

namespace folders {

// The ordinary, not hidden files of one folder, by name.
class FileList : public QListWidget {
    Q_OBJECT

public:
    explicit FileList(QWidget* parent = nullptr);
    explicit FileList(QAbstractItemView::SelectionMode mode, QWidget* parent = nullptr);

    QString Folder() const { return folder_; }
    // Shows the files of path as they are now.
    void SetFolder(const QString& path);
    // Reads the folder again.
    void Refresh();

    QStringList Names() const;
    // The selected entries, in list order.
    QStringList SelectedNames() const;
    QString FullPath(const QString& name) const;

private:
    QString folder_;
};

} // namespace folders
