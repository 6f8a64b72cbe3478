#include "folders/FolderMemory.h"

#include "platform/text/TextCodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace folders {

std::optional<QString> ReadFirstLine(const QString& memoryFilePath)
{
    if (!QFileInfo(memoryFilePath).isFile())
        return std::nullopt;
    QFile file(memoryFilePath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    // A lone LF ends the line too: a path never holds one, and a file saved
    // by a Linux editor must still name its folder.
    qsizetype end = 0;
    while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n')
        ++end;
    if (end == 0)
        return std::nullopt;
    // Decode the line alone so later bytes cannot change how it reads.
    return text::DecodeText(bytes.left(end));
}

bool WriteFolder(const QString& memoryFilePath, const QString& folder)
{
    // The file holds one line: a path with a line break would be read back as another folder.
    if (folder.contains(u'\r') || folder.contains(u'\n'))
        return false;
    // A name the system's code page cannot hold would be read back as another folder.
    const std::optional<QByteArray> encoded = text::EncodeText(QDir::toNativeSeparators(folder));
    if (!encoded)
        return false;
    QSaveFile file(memoryFilePath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray line = *encoded + "\r\n";
    if (file.write(line) != line.size())
        return false;
    return file.commit();
}

bool CanRemember(const QString& folder)
{
    return text::EncodeText(QDir::toNativeSeparators(folder)).has_value();
}

} // namespace folders
