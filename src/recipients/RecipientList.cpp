#include "recipients/RecipientList.h"

#include "platform/text/TextCodec.h"

#include <QFile>
#include <QFileInfo>

namespace recipients {
namespace {

// DOS tools end a text file with Ctrl-Z: what follows is not text.
constexpr char16_t kEndOfFile = 0x1A;

// The same line ends as below, in text already decoded.
QStringList SplitDecodedLines(const QString& text)
{
    QStringList lines;
    const qsizetype size = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(text.mid(start, i - start));
        if (c == u'\r' && i + 1 < size && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < size)
        lines.append(text.mid(start));
    return lines;
}

} // namespace

QStringList SplitListLines(const QByteArray& wholeFile)
{
    // A file saved as "Unicode" carries its byte-order mark, and its line ends are not single bytes.
    if (std::optional<QString> marked = text::DecodeMarkedText(wholeFile)) {
        if (const qsizetype mark = marked->indexOf(kEndOfFile); mark >= 0)
            marked->truncate(mark);
        return SplitDecodedLines(*marked);
    }
    // Ctrl-Z is never part of a UTF-8 or Windows-1252 character: the byte is the mark.
    const qsizetype mark = wholeFile.indexOf(char(kEndOfFile));
    const QByteArray bytes = mark >= 0 ? wholeFile.first(mark) : wholeFile;
    QStringList lines;
    const qsizetype size = bytes.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char c = bytes.at(i);
        if (c != '\r' && c != '\n')
            continue;
        // Each line on its own: one stray byte must not turn the other lines' accents into mojibake.
        lines.append(text::DecodeText(bytes.mid(start, i - start)));
        if (c == '\r' && i + 1 < size && bytes.at(i + 1) == '\n')
            ++i;
        start = i + 1;
    }
    if (start < size)
        lines.append(text::DecodeText(bytes.mid(start)));
    return lines;
}

std::optional<QStringList> ReadListFile(const QString& path)
{
    QFile file(path);
    if (path.isEmpty() || !QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return SplitListLines(bytes);
}

} // namespace recipients
