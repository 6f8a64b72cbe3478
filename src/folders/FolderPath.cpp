/*
 * Brings folder paths to one absolute, '/'-separated form, joins and compares them as plain text
 * on that basis, tests folders on disk and puts names in order.
 */
#include "folders/FolderPath.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace folders {

QString CleanFolderPath(const QString& path)
{
    // An empty path would otherwise stand for the working folder.
    if (path.isEmpty())
        return {};
    return QDir::cleanPath(QFileInfo(QDir::fromNativeSeparators(path)).absoluteFilePath());
}

QString JoinPath(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

bool IsUnder(const QString& path, const QString& root)
{
    if (path == root)
        return true;
    // The added '/' keeps "/data2" from passing as a folder under "/data".
    return path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

bool CanOpenFolder(const QString& path)
{
    const QFileInfo info(path);
    // Listing needs read permission, opening the entries needs search permission.
    return info.isDir() && info.isReadable() && info.isExecutable();
}

void SortByName(QStringList& names)
{
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int folded = QString::compare(a, b, Qt::CaseInsensitive);
        // Case decides only between names that are equal without it: "Notes" precedes "notes", yet
        // "alpha" still precedes "Beta".
        return folded != 0 ? folded < 0 : QString::compare(a, b, Qt::CaseSensitive) < 0;
    });
}

} // namespace folders
