#include "folders/gui/FolderWatch.h"

#include <QStringList>

namespace folders {
namespace {

constexpr int kSettleMs = 150;

} // namespace

FolderWatch::FolderWatch(QObject* parent) : QObject(parent)
{
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, &settle_, qOverload<>(&QTimer::start));
    connect(&settle_, &QTimer::timeout, this, &FolderWatch::Settled);
}

void FolderWatch::Watch(const QString& folder)
{
    if (const QStringList watched = watcher_.directories(); !watched.isEmpty())
        watcher_.removePaths(watched);
    // A folder that cannot be watched (a full inotify table, some network shares) is still shown.
    if (!folder.isEmpty())
        watcher_.addPath(folder);
    settle_.stop();
}

} // namespace folders
