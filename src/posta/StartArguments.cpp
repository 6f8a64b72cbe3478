#include "posta/StartArguments.h"

#include "posta/MailStore.h"
#include "platform/localmail/LocalMail.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <ctime>

#include <unistd.h>

namespace posta {
namespace {

const QString Usage = "Uso: Posta [--in-secondo-piano] [--cartella CARTELLA] oppure Posta --invia-e-ricevi";

bool KnownFolder(const QString& name, QString* folder)
{
    if (name.compare("INBOX", Qt::CaseInsensitive) == 0) {
        *folder = Inbox;
        return true;
    }
    for (const FolderInfo& known : Folders()) {
        if (name == known.name || name.compare(known.label, Qt::CaseInsensitive) == 0) {
            *folder = known.name;
            return true;
        }
    }
    return false;
}

bool IsMaildir(const QString& path)
{
    return QFileInfo(path + "/cur").isDir();
}

} // namespace

bool ParseStartArguments(const QStringList& arguments, StartArguments* result, QString* error)
{
    // A relative MAILDIR names the same folder for the program that started us: we share its working folder.
    result->root = QDir::cleanPath(QFileInfo(QFile::decodeName(localmail::StoreRoot().c_str())).absoluteFilePath());
    result->folder = Inbox;
    result->background = false;
    QString asked;
    bool hasFolder = false;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == "--cartella" && i + 1 < arguments.size()) {
            asked = arguments[++i];
            hasFolder = true;
        } else if (argument == "--in-secondo-piano") {
            result->background = true;
        } else if (argument.startsWith("--cartella=")) {
            asked = argument.mid(QString("--cartella=").size());
            hasFolder = true;
        } else {
            *error = QString("Argomento non riconosciuto: \"%1\".\n%2").arg(argument, Usage);
            return false;
        }
    }
    if (!hasFolder || asked.isEmpty())
        return true;
    if (KnownFolder(asked, &result->folder))
        return true;
    if (!QDir::isAbsolutePath(asked) && !asked.contains('/')) {
        *error = QString("Cartella di posta sconosciuta: \"%1\".\n%2").arg(asked, Usage);
        return false;
    }
    const QString path = QDir::cleanPath(QFileInfo(asked).absoluteFilePath());
    const QFileInfo info(path);
    const QString parent = info.absolutePath();
    if (path == result->root)
        return true;
    if (info.fileName().startsWith('.') && (parent == result->root || IsMaildir(parent))
        && KnownFolder(info.fileName(), &result->folder)) {
        result->root = parent;
        return true;
    }
    if (!info.fileName().startsWith('.') && IsMaildir(path)) {
        result->root = path;
        return true;
    }
    *error = QString("La cartella \"%1\" non è una cartella di posta che Posta sa mostrare.").arg(path);
    return false;
}

QDateTime ProcessStartTime()
{
    // The file times the store gets lag the clock by up to a tick of the kernel's own.
    constexpr qint64 MarginMs = 200;
    const QDateTime now = QDateTime::currentDateTime();
    QFile stat("/proc/self/stat");
    struct timespec boot {};
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0 || !stat.open(QIODevice::ReadOnly))
        return now.addMSecs(-MarginMs);
    // The program's name, in brackets, may hold spaces: the fields are counted after it.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    constexpr int StartTimeField = 22 - 3; // field 22 of proc(5); the fields after the name begin with the 3rd
    bool ok = false;
    const qint64 started = fields.size() > StartTimeField ? fields[StartTimeField].toLongLong(&ok) : 0;
    if (!ok)
        return now.addMSecs(-MarginMs);
    const qint64 sinceBootMs = qint64(boot.tv_sec) * 1000 + boot.tv_nsec / 1000000;
    const qint64 ageMs = std::max<qint64>(0, sinceBootMs - started * 1000 / ticks);
    return now.addMSecs(-ageMs - MarginMs);
}

} // namespace posta
