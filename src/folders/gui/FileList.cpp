#include "folders/gui/FileList.h"

#include "folders/FolderContents.h"
#include "folders/FolderPath.h"

#include <QScrollBar>
#include <QSet>

namespace folders {

FileList::FileList(QWidget* parent) : FileList(QAbstractItemView::SingleSelection, parent) {}

FileList::FileList(QAbstractItemView::SelectionMode mode, QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(mode);
    setUniformItemSizes(true);
    connect(&watch_, &FolderWatch::Settled, this, &FileList::Refresh);
}

void FileList::SetFolder(const QString& path)
{
    folder_ = CleanFolderPath(path);
    watch_.Watch(folder_);
    clear();
    addItems(FilesOf(folder_));
}

void FileList::Refresh()
{
    const QStringList names = FilesOf(folder_);
    if (names == Names())
        return;
    const QStringList selected = SelectedNames();
    const QString current = currentItem() ? currentItem()->text() : QString();
    const int scrolled = verticalScrollBar()->value();

    clear();
    addItems(names);
    const QSet<QString> keep(selected.cbegin(), selected.cend());
    for (int row = 0; row < count(); ++row) {
        QListWidgetItem* entry = item(row);
        if (entry->text() == current)
            setCurrentItem(entry, QItemSelectionModel::NoUpdate);
        if (keep.contains(entry->text()))
            entry->setSelected(true);
    }
    verticalScrollBar()->setValue(scrolled);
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
