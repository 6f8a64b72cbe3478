#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// What a reader sees of one message in a Maildir folder, in Qt terms.
struct MailboxAttachment {
    QString fileName;
    QString contentType;
    QByteArray bytes;
};

struct MailboxMessage {
    QString fileName; // the message's file name in the maildir
    QString to;       // the addresses, comma-separated
    QString subject;
    QString body;
    QString importance;
    QString xPriority;
    QByteArray raw;
    std::vector<MailboxAttachment> attachments;
};

// Messages of one folder ("" for the Inbox, ".Drafts", ".Outbox", ...) of the
// maildir, from cur/ and new/, sorted by file name, parsed back with GMime.
std::vector<MailboxMessage> ReadFolder(const QString& maildir, const QString& folder);
