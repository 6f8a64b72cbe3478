#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

namespace folders {

// The folder a list shows, watched for what other programs change there. A copy
// or an unpacked archive changes it many times: Settled comes once they settle.
class FolderWatch : public QObject {
    Q_OBJECT

public:
    explicit FolderWatch(QObject* parent = nullptr);

    // Watches this folder alone (none when empty); what the one before still had to tell is dropped.
    void Watch(const QString& folder);

Q_SIGNALS:
    void Settled();

private:
    QFileSystemWatcher watcher_;
    QTimer settle_;
};

} // namespace folders
