#pragma once

#include <QDateTime>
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

    // True when a running window took the folder; askedAt is when this start was made;
    // background: the window shows the folder without coming to the front.
    bool HandOver(const QString& folder, const QDateTime& askedAt = QDateTime(), bool background = false);

    // Answers later starts by calling onRequest with their folder, when they were made
    // (invalid when not told) and whether they asked for the background; false when the
    // socket cannot be opened (the window then works alone).
    using Request = std::function<void(const QString& folder, const QDateTime& askedAt, bool background)>;
    bool Listen(Request onRequest);

    QString ServerName() const { return name_; }

private:
    QString name_;
    QLocalServer* server_ = nullptr;
    Request onRequest_;
};

} // namespace posta
