#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace folders {

class DriveSelector;
class FileList;
class FolderList;

// Keeps one trio in step: a drive change moves the folder list, a folder
// change moves the file list and rewrites the trio's memory file.
class FolderBrowser : public QObject {
    Q_OBJECT

public:
    FolderBrowser(DriveSelector* drive, FolderList* folders, FileList* files, QString memoryFilePath,
                  QWidget* messageParent, QObject* parent = nullptr);

    // Programmatic change (start-up): no message box; false when the folder cannot be read.
    bool SetFolder(const QString& path);

private:
    void OnDriveChanged(const QString& root);
    void OnFolderChanged(const QString& path);
    void ReportUnavailable(const QString& path);

    DriveSelector* drive_;
    FolderList* folders_;
    FileList* files_;
    QString memoryFilePath_;
    QPointer<QWidget> messageParent_;
    // The last folder shown on each drive in this run, by drive root.
    QHash<QString, QString> driveFolders_;
};

} // namespace folders
