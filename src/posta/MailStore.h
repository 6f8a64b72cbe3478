#pragma once

#include "platform/maildir/Maildir.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <vector>

// The Maildir++ folders the window shows, and the moves between them, in Qt's
// terms over platform/maildir: a move never replaces another message.
namespace posta {

struct FolderInfo {
    QString name;  // "" for the Inbox, else ".Drafts" and the like
    QString label; // Italian, as the folder list shows it
};

// Named where the local client and send and receive name them; the Trash is the window's own.
inline const QString Inbox = QString();
inline const QString Drafts = QString::fromUtf8(maildir::Drafts);
inline const QString Outbox = QString::fromUtf8(maildir::Outbox);
inline const QString Sent = QString::fromUtf8(maildir::Sent);
inline const QString Unsent = QString::fromUtf8(maildir::Unsent);
inline const QString Trash = QStringLiteral(".Cestino");

// Opens one of the store's own files (an index, a note) for reading through
// platform/maildir: never through a link, never a FIFO or a device. False
// when it is missing or not a regular file; why, when given, then says what
// was wrong (nothing for a missing file).
bool OpenOwnFile(QFile& file, const QString& path, QString* why = nullptr);

// The folders in the order the window lists them.
const std::vector<FolderInfo>& Folders();

class MailStore {
public:
    explicit MailStore(QString root);

    const QString& Root() const { return root_; }
    QString FolderPath(const QString& folder) const;

    // Creates every listed folder that is missing; throws mailclient::Error saying which could not be made.
    void EnsureFolders() const;

    // Message files of the folder (new, then cur), full paths.
    QStringList Messages(const QString& folder) const;

    // Moves a message file into folder: to new/ without flags when toNew, else
    // to cur/ keeping its flags. Returns the new path; throws mailclient::Error.
    QString Move(const QString& file, const QString& folder, bool toNew) const;

    // Moves a message of folder into the Trash, noting where it came from.
    // Returns the new path; throws mailclient::Error.
    QString MoveToTrash(const QString& file, const QString& folder) const;
    // Puts a message of the Trash back into the folder it came from (a draft
    // with no note goes to Bozze, another message to the Inbox). Returns the
    // new path; throws mailclient::Error.
    QString Restore(const QString& file) const;
    // Removes a message for good; throws mailclient::Error.
    void Remove(const QString& file) const;

    // Who already has each of these messages, by the send journal: the
    // recipients of a half-sent message, one line a message that anybody has
    // ("a@x, b@y"). Empty when nobody has any of them.
    QStringList AlreadyDelivered(const QStringList& files) const;

private:
    QString root_;
};

} // namespace posta
