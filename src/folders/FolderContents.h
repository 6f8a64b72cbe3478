#pragma once

#include <QString>
#include <QStringList>

// What the folder and file lists show of a folder, by name.
namespace folders {

// The ordinary files that are not hidden (no devices, sockets or broken links).
QStringList FilesOf(const QString& folder);
// The subfolders that are not hidden.
QStringList SubfoldersOf(const QString& folder);
// The folder's ancestors from the root down, then the folder itself.
QStringList AncestorsAndSelf(const QString& folder);

} // namespace folders
