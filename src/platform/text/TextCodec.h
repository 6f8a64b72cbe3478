#pragma once

#include <QByteArray>
#include <QString>

// The system's 8-bit text: files typed on Windows are Windows-1252, files
// written here are UTF-8. Bytes that are valid UTF-8 are read as UTF-8.
namespace text {

QString DecodeText(const QByteArray& bytes);
QByteArray EncodeText(const QString& text);

} // namespace text
