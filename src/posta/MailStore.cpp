#include "posta/MailStore.h"

#include "platform/mailclient/MailClient.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

namespace posta {
namespace {

std::string Native(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

QString FromNative(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

// Where each message of the Trash came from: "unique name<TAB>folder" lines, the last one counting.
QString OriginsPath(const MailStore& store)
{
    return store.FolderPath(Trash) + "/posta-provenienza";
}

QHash<QString, QString> ReadOrigins(const QString& path)
{
    QHash<QString, QString> origins;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > 16 * 1024 * 1024)
        return origins;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        const qsizetype tab = line.indexOf('\t');
        if (tab > 0)
            origins.insert(line.left(tab), line.mid(tab + 1));
    }
    return origins;
}

QString Unique(const QString& file)
{
    return QFileInfo(file).fileName().section(':', 0, 0);
}

} // namespace

const std::vector<FolderInfo>& Folders()
{
    static const std::vector<FolderInfo> folders = {
        {Inbox, "Posta in arrivo"}, {Drafts, "Bozze"},          {Outbox, "Posta in uscita"},
        {Sent, "Posta inviata"},    {Unsent, "Non inviati"},    {Trash, "Cestino"},
    };
    return folders;
}

MailStore::MailStore(QString root) : root_(std::move(root)) {}

QString MailStore::FolderPath(const QString& folder) const
{
    return folder.isEmpty() ? root_ : root_ + "/" + folder;
}

bool MailStore::EnsureFolders(QString* error) const
{
    try {
        for (const FolderInfo& folder : Folders())
            maildir::Ensure(Native(root_), Native(folder.name));
    } catch (const mailclient::Error& failure) {
        *error = QString::fromStdString(failure.what());
        return false;
    }
    return true;
}

QStringList MailStore::Messages(const QString& folder) const
{
    QStringList files;
    for (const char* sub : {"new", "cur"})
        for (const std::string& path : maildir::Messages(Native(FolderPath(folder)), sub))
            files.append(FromNative(path));
    return files;
}

QString MailStore::Move(const QString& file, const QString& folder, bool toNew, QString* error) const
{
    try {
        return FromNative(maildir::MoveInto(Native(file), Native(FolderPath(folder)), toNew));
    } catch (const mailclient::Error& failure) {
        *error = QString::fromStdString(failure.what());
        return {};
    }
}

bool MailStore::MoveToTrash(const QString& file, const QString& folder, QString* error) const
{
    const QString moved = Move(file, Trash, false, error);
    if (moved.isEmpty())
        return false;
    // The note is a help for Ripristina only: without it the message is still in the Trash.
    QFile origins(OriginsPath(*this));
    if (origins.open(QIODevice::WriteOnly | QIODevice::Append))
        origins.write((Unique(moved) + '\t' + (folder.isEmpty() ? QString("INBOX") : folder) + '\n').toUtf8());
    return true;
}

QString MailStore::Restore(const QString& file, QString* error) const
{
    const QString noted = ReadOrigins(OriginsPath(*this)).value(Unique(file));
    QString folder;
    bool known = noted == "INBOX";
    for (const FolderInfo& info : Folders())
        if (!noted.isEmpty() && info.name == noted && noted != Trash) {
            folder = noted;
            known = true;
        }
    if (!known)
        folder = QFileInfo(file).fileName().section(":2,", 1).contains('D') ? Drafts : Inbox;
    // The Outbox takes its messages as new, in the order they enter it.
    return Move(file, folder, folder == Outbox, error);
}

bool MailStore::Remove(const QString& file, QString* error) const
{
    QFile message(file);
    if (message.remove())
        return true;
    *error = QString("%1: %2").arg(QFileInfo(file).fileName(), message.errorString());
    return false;
}

} // namespace posta
