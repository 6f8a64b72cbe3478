/*
 * Works out at start which mail store and folder to show, and whether the program runs as a
 * portable copy with mail and settings beside it. FindPortableCopy judges the mark file in a
 * program folder, and UsePortableCopy then redirects the environment, which has to happen before
 * anything reads those variables. ParseStartArguments begins from the default store and lets a
 * folder argument change it, throwing std::invalid_argument with text meant for the user.
 * ProcessStartTime stands apart and estimates when the process began.
 */
#include "posta/StartArguments.h"

#include "posta/MailStore.h"
#include "platform/localmail/LocalMail.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <ctime>
#include <optional>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace posta {
namespace {

// ParseStartArguments accepts just the first form. It refuses the other two modes as unknown
// arguments, so they must be recognised before it is called.
const QString Usage = "Uso: Posta [--in-secondo-piano] [--cartella CARTELLA] oppure Posta --invia-e-ricevi\n"
                      "oppure Posta --esiti FILE.csv [--giorno AAAA-MM-GG]";

// Takes a folder's stored name exactly or its label in any case, and gives back the stored name.
std::optional<QString> KnownFolder(const QString& name)
{
    if (name.compare("INBOX", Qt::CaseInsensitive) == 0)
        return Inbox;
    for (const FolderInfo& known : Folders())
        if (name == known.name || name.compare(known.label, Qt::CaseInsensitive) == 0)
            return known.name;
    return std::nullopt;
}

std::invalid_argument BadArguments(const QString& message)
{
    return std::invalid_argument(message.toStdString());
}

// The "cur" folder alone decides; "new" and "tmp" are not looked at.
bool IsMaildir(const QString& path)
{
    return QFileInfo(path + "/cur").isDir();
}

} // namespace

StartArguments ParseStartArguments(const QStringList& arguments)
{
    StartArguments result;
    // A relative MAILDIR names the same folder for the program that started us: we share its working folder.
    result.root = QDir::cleanPath(QFileInfo(QFile::decodeName(localmail::StoreRoot().c_str())).absoluteFilePath());
    result.folder = Inbox;
    QString asked;
    bool hasFolder = false;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // The next argument is taken as the folder whatever it looks like. With nothing after it,
        // "--cartella" falls through to the error below. If the option is repeated, the last one
        // wins.
        if (argument == "--cartella" && i + 1 < arguments.size()) {
            asked = arguments[++i];
            hasFolder = true;
        } else if (argument == "--in-secondo-piano") {
            result.background = true;
        } else if (argument.startsWith("--cartella=")) {
            asked = argument.mid(QString("--cartella=").size());
            hasFolder = true;
        } else {
            throw BadArguments(QString("Argomento non riconosciuto: \"%1\".\n%2").arg(argument, Usage));
        }
    }
    // An empty folder name counts as none given, so the default store opens on the Inbox.
    if (!hasFolder || asked.isEmpty())
        return result;
    // Known names are tried before paths, so a directory of the same name needs a slash, as in
    // "./INBOX".
    if (const std::optional<QString> folder = KnownFolder(asked)) {
        result.folder = *folder;
        return result;
    }
    // A bare word is taken for a mistyped folder name, not for a relative path.
    if (!QDir::isAbsolutePath(asked) && !asked.contains('/'))
        throw BadArguments(QString("Cartella di posta sconosciuta: \"%1\".\n%2").arg(asked, Usage));
    // cleanPath drops a trailing slash, which would leave fileName() empty in the tests below.
    const QString path = QDir::cleanPath(QFileInfo(asked).absoluteFilePath());
    const QFileInfo info(path);
    const QString parent = info.absolutePath();
    if (path == result.root)
        return result;
    // A dotted name is a folder inside a Maildir, so its parent becomes the root. An unknown
    // dotted name also fails the next test and ends in the error, even if it has a "cur" of its
    // own.
    if (info.fileName().startsWith('.') && (parent == result.root || IsMaildir(parent))) {
        if (const std::optional<QString> folder = KnownFolder(info.fileName())) {
            result.root = parent;
            result.folder = *folder;
            return result;
        }
    }
    if (!info.fileName().startsWith('.') && IsMaildir(path)) {
        result.root = path;
        return result;
    }
    throw BadArguments(QString("La cartella \"%1\" non è una cartella di posta che Posta sa mostrare.").arg(path));
}

// Gives an empty result when there is no mark, a message when the mark is there but refused, and
// the folder when it is accepted.
PortableCopy FindPortableCopy(const QString& programFolder)
{
    const QString mark = QDir(programFolder).filePath(PortableMark);
    struct stat info {};
    // lstat: a link is judged as a link, never by what it points at.
    if (programFolder.isEmpty() || ::lstat(QFile::encodeName(mark).constData(), &info) != 0)
        return {};
    QString why;
    // The first reason that applies is the one reported. For the last, mode 0664 masked with the
    // two write bits leaves 0020 and is refused, while 0644 leaves 0 and passes.
    if (!S_ISREG(info.st_mode))
        why = "non è un file normale";
    else if (info.st_uid != ::getuid())
        why = "non è dell'utente che avvia Posta";
    else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        why = QString("altri utenti possono modificarlo (chmod go-w \"%1\")").arg(mark);
    if (!why.isEmpty())
        return {{}, QString("Copia portatile ignorata: \"%1\" %2; Posta usa la posta e le impostazioni predefinite.")
                        .arg(mark, why)};
    return {QDir::cleanPath(QFileInfo(programFolder).absoluteFilePath()), {}};
}

QString ExecutableFolder()
{
    // The kernel's link names the real binary, even when it was started through a symbolic link.
    // If it cannot be read the result is empty, which FindPortableCopy treats as no copy.
    const QString executable = QFile::symLinkTarget("/proc/self/exe");
    return executable.isEmpty() ? QString() : QFileInfo(executable).absolutePath();
}

void UsePortableCopy(const QString& folder)
{
    // Replaces values already set, and programs started from here inherit the new ones.
    qputenv("MAILDIR", QFile::encodeName(folder + "/Maildir"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder + "/config"));
}

QDateTime ProcessStartTime()
{
    // The file times the store gets lag the clock by up to a tick of the kernel's own.
    constexpr qint64 MarginMs = 200;
    const QDateTime now = QDateTime::currentDateTime();
    QFile stat("/proc/self/stat");
    struct timespec boot {};
    const long ticks = ::sysconf(_SC_CLK_TCK);
    // Without these sources the start is taken as just before now.
    if (ticks <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0 || !stat.open(QIODevice::ReadOnly))
        return now.addMSecs(-MarginMs);
    // The program's name, in brackets, may hold spaces: the fields are counted after it.
    const QByteArray line = stat.readAll();
    // The last ")" is searched for because the name may contain one itself; + 2 skips it and the
    // space, so fields[0] is the process state.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    constexpr int StartTimeField = 22 - 3; // field 22 of proc(5); the fields after the name begin with the 3rd
    bool ok = false;
    const qint64 started = fields.size() > StartTimeField ? fields[StartTimeField].toLongLong(&ok) : 0;
    if (!ok)
        return now.addMSecs(-MarginMs);
    const qint64 sinceBootMs = qint64(boot.tv_sec) * 1000 + boot.tv_nsec / 1000000;
    // Start time is in ticks since boot. With 100 ticks a second, 9900 ticks are 99000 ms; at
    // 100500 ms since boot the age is 1500 ms, and the result lies 1700 ms back with the margin.
    // The lower bound of 0 keeps rounding from putting the start in the future.
    const qint64 ageMs = std::max<qint64>(0, sinceBootMs - started * 1000 / ticks);
    return now.addMSecs(-ageMs - MarginMs);
}

} // namespace posta
