#include "folders/FolderContents.h"

#include "folders/FolderPath.h"

#include <QDir>
#include <QFileInfo>

namespace folders {

QStringList FilesOf(const QString& folder)
{
    if (folder.isEmpty())
        return {};
    // Without QDir::Hidden and QDir::System: no dot files, devices, sockets or broken links.
    QStringList names = QDir(folder).entryList(QDir::Files, QDir::NoSort);
    SortByName(names);
    return names;
}

QStringList SubfoldersOf(const QString& folder)
{
    if (folder.isEmpty())
        return {};
    // Without QDir::Hidden, names beginning with '.' are left out.
    QStringList names = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    SortByName(names);
    return names;
}

QStringList AncestorsAndSelf(const QString& folder)
{
    QStringList chain{folder};
    QString current = folder;
    for (;;) {
        const QString parent = QFileInfo(current).path();
        if (parent == current || parent.isEmpty() || parent == QLatin1String("."))
            break;
        chain.prepend(parent);
        current = parent;
    }
    return chain;
}

} // namespace folders
