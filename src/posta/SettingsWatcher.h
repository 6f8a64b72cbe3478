#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>

namespace posta {

// What the window takes from the mail client's settings, read once and again
// whenever the file changes: the account dialog saves it, a user may edit it.
class SettingsWatcher : public QObject {
    Q_OBJECT

public:
    explicit SettingsWatcher(QObject* parent = nullptr);

    // The address a message without From is sent as; empty when none is set
    // or the settings cannot be read.
    const QString& Sender() const { return sender_; }

    // Reads the settings now (after the account dialog saved them, say).
    void Reload();

Q_SIGNALS:
    void Changed();

private:
    void Watch();

    QFileSystemWatcher watcher_;
    QString sender_;
};

} // namespace posta
