#pragma once

#include <QString>
#include <QTreeWidget>

namespace folders {

// A directory list box: the current folder's ancestors from the root down,
// the folder itself, then its subfolders by name. Double-click or Enter opens one.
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
    void Fill();

    QString folder_;
};

} // namespace folders
