#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The system's 8-bit text: files typed on Windows are Windows-1252, files
// written here are UTF-8. Bytes that are valid UTF-8 are read as UTF-8.
namespace text {

QString DecodeText(const QByteArray& bytes);
// Text that opens with a byte-order mark (UTF-8, UTF-16 LE or BE, as Notepad
// saves "Unicode"), decoded whole by it, the mark dropped; nothing without one.
// Text in lines is decoded whole with it before it is cut: UTF-16 line ends
// are not single bytes.
std::optional<QString> DecodeMarkedText(const QByteArray& bytes);
QByteArray EncodeText(const QString& text);

} // namespace text
