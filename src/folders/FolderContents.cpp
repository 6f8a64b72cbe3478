#include "folders/FolderContents.h"

#include "folders/FolderPath.h"

#include <QDir>
#include <QFileInfo>

namespace folders {
namespace {

// An empty path would otherwise list the working folder.
QStringList NamesOf(const QString& folder, QDir::Filters filters)
{
    if (folder.isEmpty())
        return {};
    QStringList names = QDir(folder).entryList(filters, QDir::NoSort);
    SortByName(names);
    return names;
}

} // namespace

QStringList FilesOf(const QString& folder)
{
    // Without QDir::Hidden and QDir::System: no dot files, devices, sockets or broken links.
    return NamesOf(folder, QDir::Files);
}

QStringList SubfoldersOf(const QString& folder)
{
    // Without QDir::Hidden, names beginning with '.' are left out.
    return NamesOf(folder, QDir::Dirs | QDir::NoDotAndDotDot);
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
