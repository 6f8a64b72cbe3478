#pragma once

#include "folders/gui/FolderWatch.h"

#include <QString>
#include <QStringList>
#include <QTreeWidget>

namespace folders {

// A directory list box: the current folder's ancestors from the root down,
// the folder itself, then its subfolders by name. Double-click or Enter opens one.
// Subfolders that other programs make, remove or rename appear and go while the folder is shown.
class FolderList : public QTreeWidget {
    Q_OBJECT

public:
    // Starts on the working folder, before anything is connected to it.
    explicit FolderList(QWidget* parent = nullptr);

    QString Folder() const { return folder_; }
    // True when path is now shown (also when it already was: then nothing is
    // raised). False, with nothing changed, when the folder cannot be read.
    bool SetFolder(const QString& path);

Q_SIGNALS:
    void FolderChanged(const QString& path);
    // The user opened an entry whose folder cannot be read.
    void FolderOpenFailed(const QString& path);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Open(QTreeWidgetItem* item);
    // Shows folder_ with subfolders_ below it.
    void Fill();
    // Fills again when the subfolders changed, keeping the current entry where it is still there.
    void FollowChanges();

    QString folder_;
    QStringList subfolders_;
    FolderWatch watch_;
};

} // namespace folders
