#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace recipients {

// Lines of a list file: CR LF, a lone CR or a lone LF ends a line. An empty
// line is an entry; a final terminator adds none. A file that opens with a
// byte-order mark (UTF-8, UTF-16) is decoded whole by it; otherwise each line
// is decoded on its own: UTF-8 when its bytes are valid UTF-8, else Windows-1252.
// The DOS end-of-file mark (Ctrl-Z, 0x1A) ends the list: nothing after it is read.
QStringList SplitListLines(const QByteArray& bytes);

// The lines of the list file at `path`, read whole; nothing when it is not an
// ordinary file or cannot be read.
std::optional<QStringList> ReadListFile(const QString& path);

} // namespace recipients
