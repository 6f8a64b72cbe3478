#include "posta/MailStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posta {
namespace {

bool MakeFolder(const QString& path, bool marker, QString* error)
{
    for (const char* sub : {"cur", "new", "tmp"}) {
        if (!QDir().mkpath(path + "/" + sub)) {
            *error = QString("Impossibile creare la cartella di posta \"%1\".").arg(path + "/" + sub);
            return false;
        }
    }
    if (marker && !QFileInfo::exists(path + "/maildirfolder")) {
        QFile file(path + "/maildirfolder");
        if (!file.open(QIODevice::WriteOnly)) {
            *error = QString("Impossibile creare \"%1\": %2").arg(file.fileName(), file.errorString());
            return false;
        }
    }
    return true;
}

// rename() would silently replace a message that already has the name.
int RenameNoReplace(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without RENAME_NOREPLACE: a hard link fails on an existing name too.
    if (::link(from.constData(), to.constData()) != 0)
        return errno;
    ::unlink(from.constData());
    return 0;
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
    for (const FolderInfo& folder : Folders())
        if (!MakeFolder(FolderPath(folder.name), !folder.name.isEmpty(), error))
            return false;
    return true;
}

QStringList MailStore::Messages(const QString& folder) const
{
    QStringList files;
    for (const char* sub : {"new", "cur"}) {
        const QDir dir(FolderPath(folder) + "/" + sub);
        for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name))
            files.append(info.absoluteFilePath());
    }
    return files;
}

QString MailStore::Move(const QString& file, const QString& folder, bool toNew, QString* error) const
{
    const QFileInfo info(file);
    const QString name = info.fileName();
    const QString unique = name.section(':', 0, 0); // the unique part, before ":2,"
    const QString flags = name.mid(unique.size()); // ":2,DS" or empty
    const QString target = FolderPath(folder) + (toNew ? "/new/" : "/cur/");
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString base = attempt == 0 ? unique : unique + "_" + QString::number(attempt);
        const QString path = target + base + (toNew ? QString() : flags.isEmpty() ? QString(":2,") : flags);
        const int failure = RenameNoReplace(QFile::encodeName(file), QFile::encodeName(path));
        if (failure == 0)
            return path;
        if (failure != EEXIST) {
            *error = QString("Impossibile spostare il messaggio \"%1\": %2").arg(name, QString::fromLocal8Bit(std::strerror(failure)));
            return {};
        }
    }
    *error = QString("Impossibile spostare il messaggio \"%1\": troppi messaggi con lo stesso nome.").arg(name);
    return {};
}

} // namespace posta
