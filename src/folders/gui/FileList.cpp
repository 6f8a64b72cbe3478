#include "folders/gui/FileList.h"

#include "folders/FolderContents.h"
#include "folders/FolderPath.h"

namespace folders {

FileList::FileList(QWidget* parent) : FileList(QAbstractItemView::SingleSelection, parent) {}

FileList::FileList(QAbstractItemView::SelectionMode mode, QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(mode);
    setUniformItemSizes(true);
}

void FileList::SetFolder(const QString& path)
{
    folder_ = CleanFolderPath(path);
    Refresh();
}

void FileList::Refresh()
{
    clear();
    addItems(FilesOf(folder_));
}

QStringList FileList::Names() const
{
    QStringList names;
    names.reserve(count());
    for (int row = 0; row < count(); ++row)
        names.append(item(row)->text());
    return names;
}

QStringList FileList::SelectedNames() const
{
    QStringList names;
    for (int row = 0; row < count(); ++row) {
        if (item(row)->isSelected())
            names.append(item(row)->text());
    }
    return names;
}

QString FileList::FullPath(const QString& name) const
{
    return JoinPath(folder_, name);
}

} // namespace folders
