/*
 * Adapts the functions of platform/maildir to QString: paths are encoded to file-name bytes on the
 * way in and decoded on the way back. The store keeps nothing but the root path, so a listing is
 * asked for anew at each call.
 */
#include "posta/MailStore.h"

#include <QFile>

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

} // namespace

const std::vector<FolderInfo>& Folders()
{
    // The window uses a folder's position here as its row number in the folder list.
    static const std::vector<FolderInfo> folders = {
        {Inbox, "Posta in arrivo"}, {Drafts, "Bozze"},          {Outbox, "Posta in uscita"},
        {Sent, "Posta inviata"},    {Unsent, "Non inviati"},    {Trash, "Cestino"},
    };
    return folders;
}

MailStore::MailStore(QString root) : root_(std::move(root)) {}

QString MailStore::FolderPath(const QString& folder) const
{
    // With root /m, the empty Inbox name gives /m itself and ".Cestino" gives /m/.Cestino.
    return folder.isEmpty() ? root_ : root_ + "/" + folder;
}

void MailStore::EnsureFolders() const
{
    for (const FolderInfo& folder : Folders())
        maildir::Ensure(Native(root_), Native(folder.name));
}

QStringList MailStore::Messages(const QString& folder) const
{
    QStringList files;
    for (const char* sub : {"new", "cur"})
        for (const std::string& path : maildir::Messages(Native(FolderPath(folder)), sub))
            files.append(FromNative(path));
    return files;
}

QString MailStore::Move(const QString& file, const QString& folder, bool toNew) const
{
    return FromNative(maildir::MoveInto(Native(file), Native(FolderPath(folder)), toNew));
}

} // namespace posta
