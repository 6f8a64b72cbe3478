#pragma once

#include "platform/glib/UniqueFd.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class QSocketNotifier;

namespace posta {

// Watches the new/ and cur/ of each folder and says which files changed, so
// that a new message costs the reading of that message, not of the folder.
class StoreWatcher : public QObject {
    Q_OBJECT

public:
    // folders: folder name ("" for the Inbox) to its path.
    StoreWatcher(const QHash<QString, QString>& folders, QObject* parent = nullptr);

    // False when the system gave no watch: the window then follows nothing.
    bool Watching() const { return bool(fd_); }

Q_SIGNALS:
    // Files of folder named "sub/file" that appeared, changed or went.
    void Changed(const QString& folder, const QStringList& keys);
    // Too much changed at once to tell: every folder must be looked at again.
    void Overflowed();

private:
    void ReadEvents();
    void Flush();

    glib::UniqueFd fd_;
    QSocketNotifier* notifier_ = nullptr;
    QHash<int, QPair<QString, QString>> watches_; // watch to folder and sub
    QHash<QString, QStringList> pending_;
    QTimer flush_;
};

} // namespace posta
