#include "folders/gui/FolderBrowser.h"

#include "folders/FolderMemory.h"
#include "folders/gui/DriveSelector.h"
#include "folders/gui/FileList.h"
#include "folders/gui/FolderList.h"

#include <QDir>
#include <QMessageBox>

namespace folders {

FolderBrowser::FolderBrowser(DriveSelector* drive, FolderList* folders, FileList* files, QString memoryFilePath,
                             QWidget* messageParent, QObject* parent)
    : QObject(parent),
      drive_(drive),
      folders_(folders),
      files_(files),
      memoryFilePath_(std::move(memoryFilePath)),
      messageParent_(messageParent)
{
    // Follow the starting folder without writing: the memory file still holds
    // last run's folder, which start-up has yet to read.
    files_->SetFolder(folders_->Folder());
    driveFolders_.insert(drive_->DriveOf(folders_->Folder()), folders_->Folder());

    connect(drive_, &DriveSelector::DriveChanged, this, &FolderBrowser::OnDriveChanged);
    connect(folders_, &FolderList::FolderChanged, this, &FolderBrowser::OnFolderChanged);
    connect(folders_, &FolderList::FolderOpenFailed, this, &FolderBrowser::ReportUnavailable);
}

bool FolderBrowser::SetFolder(const QString& path)
{
    return folders_->SetFolder(path);
}

void FolderBrowser::OnDriveChanged(const QString& root)
{
    const QString remembered = driveFolders_.value(root, root);
    QString tried = remembered;
    bool opened = folders_->SetFolder(remembered);
    // The drive may be fine while the folder last shown on it is gone.
    if (!opened && remembered != root) {
        tried = root;
        opened = folders_->SetFolder(root);
    }
    if (opened)
        return;
    drive_->UndoChoice();
    ReportUnavailable(tried);
}

void FolderBrowser::OnFolderChanged(const QString& path)
{
    files_->SetFolder(path);
    const QString drive = drive_->DriveOf(path);
    if (!drive.isEmpty())
        driveFolders_.insert(drive, path);
    if (!CanRemember(path)) {
        // The memory file keeps the folder it named: the user is told why this one is not remembered.
        QMessageBox::warning(messageParent_, QStringLiteral("Cartella non ricordata"),
                             QStringLiteral("Il nome della cartella \"%1\" ha caratteri che la codifica del sistema "
                                            "non può scrivere: alla prossima apertura non sarà riproposta.")
                                 .arg(QDir::toNativeSeparators(path)));
        return;
    }
    // A read-only program folder just means the folder is not remembered.
    WriteFolder(memoryFilePath_, path);
}

void FolderBrowser::ReportUnavailable(const QString& path)
{
    QMessageBox::critical(messageParent_, QStringLiteral("Cartella non disponibile"),
                          QStringLiteral("Impossibile aprire la cartella \"%1\".\nResta aperta la cartella \"%2\".")
                              .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(folders_->Folder())));
}

} // namespace folders
