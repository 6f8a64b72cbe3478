#include "folders/gui/FileList.h"

#include "folders/FolderContents.h"
#include "folders/FolderPath.h"

#include <QScrollBar>
#include <QSet>

namespace folders {
namespace {

constexpr int kSettleMs = 150;

} // namespace

FileList::FileList(QWidget* parent) : FileList(QAbstractItemView::SingleSelection, parent) {}

FileList::FileList(QAbstractItemView::SelectionMode mode, QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(mode);
    setUniformItemSizes(true);
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, &settle_, qOverload<>(&QTimer::start));
    connect(&settle_, &QTimer::timeout, this, &FileList::Refresh);
}

void FileList::SetFolder(const QString& path)
{
    folder_ = CleanFolderPath(path);
    if (const QStringList watched = watcher_.directories(); !watched.isEmpty())
        watcher_.removePaths(watched);
    // A folder that cannot be watched (a full inotify table, some network shares) is still shown.
    if (!folder_.isEmpty())
        watcher_.addPath(folder_);
    settle_.stop();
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
