#include "common/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace {

// Each missing folder down to path made 0700, as the store makes its own: a
// Maildir laid out here is one the store accepts, whatever the umask.
void MakePrivatePath(const QString& path)
{
    QStringList missing;
    for (QString at = QDir::cleanPath(path); !QFileInfo::exists(at) && at != QFileInfo(at).path(); at = QFileInfo(at).path())
        missing.prepend(at);
    for (const QString& folder : missing)
        QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

#ifndef _WIN32
#include <unistd.h>
#endif

TempDir::TempDir() = default;

QString TempDir::Write(const QString& name, const QByteArray& bytes) const
{
    const QString path = FilePath(name);
    MakePrivatePath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

QString TempDir::MakeFolder(const QString& name) const
{
    const QString path = FilePath(name);
    MakePrivatePath(path);
    return path;
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool PermissionBitsHold()
{
#ifdef _WIN32
    return false;
#else
    return geteuid() != 0;
#endif
}
