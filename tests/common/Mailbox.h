#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// What a reader sees of one message in a Maildir folder, parsed back with GMime.
struct ParsedAttachment {
    QString fileName;
    QString contentType;
    QByteArray bytes;
};

struct ParsedMessage {
    QString fileName; // the message's file name in the maildir
    QString to;
    QString subject;
    QString body;
    QString importance;
    QString xPriority;
    QByteArray raw;
    std::vector<ParsedAttachment> attachments;
};

// Messages of one folder ("" for the Inbox, ".Drafts", ".Outbox", ...) of the
// maildir, from cur/ and new/, sorted by file name.
std::vector<ParsedMessage> ReadFolder(const QString& maildir, const QString& folder);
