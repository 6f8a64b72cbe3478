/*
 * Gives the program's folder names and file moves on top of the Maildir layer, turning QString
 * paths into native ones and back. MoveToTrash notes in a small file where each message came from,
 * and Restore reads that note to send it back. The two are tied by the unique name, which does not
 * contain the flags. Apart from the note, whose loss is tolerated, errors from moving and removing
 * reach the caller as exceptions.
 */
#include "posta/MailStore.h"

#include "platform/mailclient/MailClient.h"
#include "platform/mailclient/Text.h"
#include "platform/maildir/Journal.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <system_error>

#include <fcntl.h>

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
    QFile file;
    // A file that is missing, cannot be opened or exceeds 16 MiB counts as having no notes, and
    // Restore then chooses by the flags.
    if (!OpenOwnFile(file, path) || file.size() > 16 * 1024 * 1024)
        return origins;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        const qsizetype tab = line.indexOf('\t');
        // The name before the tab must not be empty. insert replaces, so for a message trashed
        // twice the later line decides.
        if (tab > 0)
            origins.insert(line.left(tab), line.mid(tab + 1));
    }
    return origins;
}

QString Unique(const QString& file)
{
    return FromNative(maildir::UniquePart(maildir::FileName(Native(file))));
}

} // namespace

bool OpenOwnFile(QFile& file, const QString& path, QString* why)
{
    glib::UniqueFd fd;
    try {
        fd = maildir::OpenFile(Native(path), O_RDONLY);
    } catch (const mailclient::Error& error) {
        // A missing file is an ordinary case and leaves why untouched; the caller sees only false.
        if (why && error.code() != std::errc::no_such_file_or_directory)
            *why = QString::fromStdString(error.what());
        return false;
    }
    // From a successful open on, the QFile closes the descriptor. Until then fd owns it, so
    // Release must come after this call and not before.
    if (!file.open(fd.Get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return false;
    fd.Release(); // the QFile's now
    return true;
}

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
    // The empty name stands for the root itself, which MoveToTrash writes as "INBOX" in its notes.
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
    // Files in new come before those in cur.
    for (const char* sub : {"new", "cur"})
        for (const std::string& path : maildir::Messages(Native(FolderPath(folder)), sub))
            files.append(FromNative(path));
    return files;
}

QString MailStore::Move(const QString& file, const QString& folder, bool toNew) const
{
    return FromNative(maildir::MoveInto(Native(file), Native(FolderPath(folder)), toNew));
}

QString MailStore::MoveToTrash(const QString& file, const QString& folder) const
{
    // The move comes first, and if it throws no note is written; the note needs the name the file
    // has in the Trash, as that is what Restore looks up.
    const QString moved = Move(file, Trash, false);
    // The note is a help for Ripristina only: without it the message is still in the
    // Trash. Like the store's other own files, it is never written through a link.
    const QByteArray line = (Unique(moved) + '\t' + (folder.isEmpty() ? QString("INBOX") : folder) + '\n').toUtf8();
    try {
        // Appending leaves earlier notes in place; the file is created with the first one.
        const glib::UniqueFd fd = maildir::OpenFile(Native(OriginsPath(*this)), O_WRONLY | O_APPEND | O_CREAT);
        maildir::WriteAll(fd.Get(), std::string_view(line.constData(), static_cast<size_t>(line.size())));
    } catch (const mailclient::Error&) {
        // without the note Ripristina sends it to the Inbox or Bozze
    }
    return moved;
}

QString MailStore::Restore(const QString& file) const
{
    const QString noted = ReadOrigins(OriginsPath(*this)).value(Unique(file));
    QString folder;
    // "INBOX" leaves folder empty, which FolderPath takes as the root, so the origin is known
    // although no name is set.
    bool known = noted == "INBOX";
    for (const FolderInfo& info : Folders())
        if (!noted.isEmpty() && info.name == noted && noted != Trash) {
            folder = noted;
            known = true;
        }
    if (!known)
        folder = QFileInfo(file).fileName().section(":2,", 1).contains('D') ? Drafts : Inbox;
    // The Outbox takes its messages as new, in the order they enter it.
    return Move(file, folder, folder == Outbox);
}

void MailStore::Remove(const QString& file) const
{
    try {
        maildir::RemoveFile(Native(file));
    } catch (const mailclient::Error& error) {
        const std::error_code code = error.code();
        // The error for a link goes on unchanged; others get a sentence naming the file, with the
        // same code kept for callers that test it.
        if (code == std::errc::too_many_symbolic_link_levels)
            throw;
        throw mailclient::Error("Impossibile eliminare il messaggio " + mailclient::Quoted(maildir::FileName(Native(file)))
                                    + ": " + code.message(),
                                code);
    }
}

QStringList MailStore::AlreadyDelivered(const QStringList& files) const
{
    // A set, so a message given twice, or under two sets of flags, is asked about once.
    std::set<std::string> uniques;
    for (const QString& file : files)
        uniques.insert(Native(Unique(file)));
    QStringList lines;
    // One line for each record found, in the order Delivered gives them: messages without a record
    // add none, so the lines do not match files by position.
    for (const auto& [unique, delivery] : maildir::Delivered(Native(root_), uniques)) {
        QStringList addresses;
        for (const std::string& address : delivery.accepted)
            addresses.append(QString::fromStdString(address));
        lines.append(delivery.acceptedByAll ? QString("tutti i destinatari") : addresses.join(", "));
    }
    return lines;
}

} // namespace posta
