#include "common/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifndef _WIN32
#include <unistd.h>
#endif

TempDir::TempDir() = default;

QString TempDir::Write(const QString& name, const QByteArray& bytes) const
{
    const QString path = FilePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

QString TempDir::MakeFolder(const QString& name) const
{
    const QString path = FilePath(name);
    QDir().mkpath(path);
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
