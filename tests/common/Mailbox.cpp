/*
 * Reads a Maildir folder from disk and turns each file into a MailboxMessage. ReadFolder walks the
 * two subdirectories and passes each file's bytes to ParseMessage; FromParsed then converts the
 * result to Qt types and keeps the raw bytes beside it.
 */
#include "common/Mailbox.h"

#include "common/ParsedMessage.h"

#include <QDir>
#include <QFile>
#include <QStringList>

namespace {

QString Text(const std::string& text)
{
    return QString::fromStdString(text);
}

MailboxMessage FromParsed(const ParsedMessage& parsed, const QByteArray& raw)
{
    MailboxMessage message;
    message.raw = raw;
    QStringList to;
    for (const auto& [name, address] : parsed.to)
        to << Text(address);
    message.to = to.join(", ");
    message.subject = Text(parsed.subject);
    message.body = Text(parsed.body);
    message.importance = Text(parsed.Header("importance"));
    message.xPriority = Text(parsed.Header("x-priority"));
    // The size is passed explicitly, so attachment bytes that contain zeros are copied whole.
    for (const ParsedAttachment& a : parsed.attachments)
        message.attachments.push_back(
            {Text(a.fileName), Text(a.contentType), QByteArray(a.bytes.data(), static_cast<qsizetype>(a.bytes.size()))});
    return message;
}

} // namespace

std::vector<MailboxMessage> ReadFolder(const QString& maildir, const QString& folder)
{
    std::vector<MailboxMessage> messages;
    // Names are sorted within each subdirectory, and all of cur comes before all of new: a file
    // "1" in new follows a file "9" in cur.
    for (const char* sub : {"cur", "new"}) {
        // The Inbox lies at the top of the maildir, so an empty folder gives <maildir>/cur, while
        // ".Drafts" gives <maildir>/.Drafts/cur. A missing directory simply lists no files.
        QDir dir(QDir(maildir).filePath(folder.isEmpty() ? QString(sub) : folder + "/" + sub));
        for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray raw = file.readAll();
            MailboxMessage message = FromParsed(ParseMessage(raw.toStdString()), raw);
            message.fileName = name;
            messages.push_back(std::move(message));
        }
    }
    return messages;
}
