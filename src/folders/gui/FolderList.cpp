#include "folders/gui/FolderList.h"

#include "folders/FolderContents.h"
#include "folders/FolderPath.h"

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTreeWidgetItemIterator>

namespace folders {
namespace {

constexpr int kPathRole = Qt::UserRole;

} // namespace

FolderList::FolderList(QWidget* parent) : QTreeWidget(parent)
{
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
    setUniformRowHeights(true);
    setIndentation(fontMetrics().averageCharWidth() * 2);
    connect(this, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { Open(item); });
    connect(&watch_, &FolderWatch::Settled, this, &FolderList::FollowChanges);
    if (!SetFolder(QDir::currentPath()))
        SetFolder(QDir::rootPath());
}

bool FolderList::SetFolder(const QString& path)
{
    const QString folder = CleanFolderPath(path);
    if (!folder_.isEmpty() && folder == folder_)
        return true;
    if (!CanOpenFolder(folder))
        return false;
    folder_ = folder;
    watch_.Watch(folder_);
    subfolders_ = SubfoldersOf(folder_);
    Fill();
    Q_EMIT FolderChanged(folder_);
    return true;
}

void FolderList::Fill()
{
    clear();
    const QIcon openIcon = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closedIcon = style()->standardIcon(QStyle::SP_DirClosedIcon);

    QTreeWidgetItem* parentItem = nullptr;
    for (const QString& path : AncestorsAndSelf(folder_)) {
        const QString name = QFileInfo(path).fileName();
        auto* item = parentItem ? new QTreeWidgetItem(parentItem) : new QTreeWidgetItem(this);
        item->setText(0, name.isEmpty() ? QDir::toNativeSeparators(path) : name);
        item->setIcon(0, openIcon);
        item->setData(0, kPathRole, path);
        parentItem = item;
    }
    QTreeWidgetItem* current = parentItem;

    QList<QTreeWidgetItem*> children;
    children.reserve(subfolders_.size());
    for (const QString& name : subfolders_) {
        auto* item = new QTreeWidgetItem;
        item->setText(0, name);
        item->setIcon(0, closedIcon);
        item->setData(0, kPathRole, JoinPath(folder_, name));
        children.append(item);
    }
    current->addChildren(children);
    expandAll();
    setCurrentItem(current);
}

void FolderList::FollowChanges()
{
    QStringList names = SubfoldersOf(folder_);
    if (names == subfolders_)
        return;
    subfolders_ = std::move(names);
    const QString current = currentItem() ? currentItem()->data(0, kPathRole).toString() : QString();
    const int scrolled = verticalScrollBar()->value();
    Fill();
    for (QTreeWidgetItemIterator it(this); *it; ++it) {
        if ((*it)->data(0, kPathRole).toString() == current) {
            setCurrentItem(*it);
            break;
        }
    }
    verticalScrollBar()->setValue(scrolled);
}

void FolderList::Open(QTreeWidgetItem* item)
{
    if (!item)
        return;
    const QString path = item->data(0, kPathRole).toString();
    if (!SetFolder(path))
        Q_EMIT FolderOpenFailed(path);
}

void FolderList::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        Open(currentItem());
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

} // namespace folders
