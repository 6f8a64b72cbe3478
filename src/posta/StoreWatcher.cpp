/*
 * Turns inotify events on the new and cur directories of each folder into Changed signals that
 * name the files, grouped by folder. The constructor adds the watches, ReadEvents empties the
 * descriptor into pending_ when it turns readable, and Flush sends what has gathered once the
 * timer runs out. When events were lost or a watched directory itself went away, Overflowed is
 * emitted, as single names no longer tell the whole change.
 */
#include "posta/StoreWatcher.h"

#include <QFile>
#include <QSocketNotifier>

#include <sys/inotify.h>
#include <unistd.h>

namespace posta {
namespace {

// A burst of deliveries is taken in one go.
constexpr int GatherMs = 30;
constexpr uint32_t Events = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CLOSE_WRITE | IN_ATTRIB
    | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW; // a link in place of new or cur is not watched

} // namespace

StoreWatcher::StoreWatcher(const QHash<QString, QString>& folders, QObject* parent) : QObject(parent)
{
    flush_.setSingleShot(true);
    flush_.setInterval(GatherMs);
    connect(&flush_, &QTimer::timeout, this, &StoreWatcher::Flush);
    fd_.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd_)
        return;
    for (auto folder = folders.cbegin(); folder != folders.cend(); ++folder)
        for (const char* sub : {"new", "cur"}) {
            const int watch = ::inotify_add_watch(fd_.Get(), QFile::encodeName(folder.value() + '/' + sub).constData(), Events);
            if (watch >= 0)
                watches_.insert(watch, {folder.key(), QString::fromLatin1(sub)});
        }
    notifier_ = new QSocketNotifier(fd_.Get(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StoreWatcher::ReadEvents);
}

void StoreWatcher::ReadEvents()
{
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd_.Get(), buffer, sizeof buffer);
        // The descriptor is non-blocking: read fails once the queue is empty, which ends the loop.
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // This event carries no valid watch (wd is -1), so it is tested before the lookup.
            if (event->mask & IN_Q_OVERFLOW) {
                pending_.clear();
                Q_EMIT Overflowed();
                continue;
            }
            const auto watch = watches_.constFind(event->wd);
            if (watch == watches_.cend())
                continue;
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                Q_EMIT Overflowed();
                continue;
            }
            if (event->len == 0 || event->name[0] == '.')
                continue;
            pending_[watch->first].append(watch->second + '/' + QFile::decodeName(event->name));
        }
    }
    // A running timer is not restarted, so a steady stream of events cannot put the signal off for
    // ever.
    if (!pending_.isEmpty() && !flush_.isActive())
        flush_.start();
}

void StoreWatcher::Flush()
{
    const QHash<QString, QStringList> changed = std::exchange(pending_, {});
    for (auto folder = changed.cbegin(); folder != changed.cend(); ++folder) {
        QStringList keys = folder.value();
        // One file can raise several events, such as its creation and its closing after a write.
        keys.removeDuplicates();
        Q_EMIT Changed(folder.key(), keys);
    }
}

} // namespace posta
