#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The system's 8-bit text. Bytes that are valid UTF-8 are read as UTF-8;
// other bytes are read in the system's code page: the ANSI code page on
// Windows, Windows-1252 elsewhere (files typed on Windows). Text is written
// in the ANSI code page on Windows and as UTF-8 elsewhere.
namespace text {

QString DecodeText(const QByteArray& bytes);
// Text that opens with a byte-order mark (UTF-8, UTF-16 LE or BE, as Notepad
// saves "Unicode"), decoded whole by it, the mark dropped; nothing without one.
// Text in lines is decoded whole with it before it is cut: UTF-16 line ends
// are not single bytes.
std::optional<QString> DecodeMarkedText(const QByteArray& bytes);
// Nothing when the system's code page cannot hold every character of the text.
std::optional<QByteArray> EncodeText(const QString& text);

} // namespace text
