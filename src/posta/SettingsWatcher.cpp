#include "posta/SettingsWatcher.h"

#include "platform/mailclient/MailClient.h"
#include "platform/transport/Settings.h"

#include <QFileInfo>

namespace posta {

SettingsWatcher::SettingsWatcher(QObject* parent) : QObject(parent)
{
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, &SettingsWatcher::Reload);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &SettingsWatcher::Reload);
    Reload();
}

void SettingsWatcher::Reload()
{
    Watch();
    QString sender;
    try {
        sender = QString::fromStdString(transport::ReadSettings().from);
    } catch (const mailclient::Error&) {
    }
    if (sender == sender_)
        return;
    sender_ = sender;
    Q_EMIT Changed();
}

// The file is replaced by a rename when saved, so its folder is watched too (or,
// before the first save, the nearest folder above it that is there).
void SettingsWatcher::Watch()
{
    const QString file = QString::fromStdString(transport::SettingsPath());
    QString folder = QFileInfo(file).absolutePath();
    while (!QFileInfo(folder).isDir() && QFileInfo(folder).absolutePath() != folder)
        folder = QFileInfo(folder).absolutePath();
    QStringList wanted;
    if (QFileInfo::exists(file))
        wanted << file;
    wanted << folder;
    const QStringList watched = watcher_.files() + watcher_.directories();
    for (const QString& path : watched)
        if (!wanted.contains(path))
            watcher_.removePath(path);
    for (const QString& path : wanted)
        if (!watched.contains(path) && QFileInfo::exists(path))
            watcher_.addPath(path);
}

} // namespace posta
