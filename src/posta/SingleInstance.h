#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;

namespace posta {

// One window per Maildir: the first start listens on a local socket named
// after the store; a later start hands it the folder asked for and ends.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    explicit SingleInstance(const QString& root, QObject* parent = nullptr);

    // True when a running window took the folder.
    bool HandOver(const QString& folder);

    // Answers later starts by calling onRequest with their folder; false when
    // the socket cannot be opened (the window then works alone).
    bool Listen(std::function<void(const QString& folder)> onRequest);

    QString ServerName() const { return name_; }

private:
    QString name_;
    QLocalServer* server_ = nullptr;
    std::function<void(const QString&)> onRequest_;
};

} // namespace posta
