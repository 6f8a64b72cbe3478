#include "platform/text/TextCodec.h"

#include <QList>
#include <QStringDecoder>

#ifdef _WIN32
#include <windows.h>
#endif

namespace text {
namespace {

#ifdef _WIN32

// The system's ANSI code page (GetACP), which Notepad and the other programs
// of an older Windows desktop write.
QString DecodeAnsi(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return {};
    const int size = MultiByteToWideChar(CP_ACP, 0, bytes.constData(), int(bytes.size()), nullptr, 0);
    QString result(size, Qt::Uninitialized);
    MultiByteToWideChar(CP_ACP, 0, bytes.constData(), int(bytes.size()), reinterpret_cast<wchar_t*>(result.data()),
                        size);
    return result;
}

// Nothing when a character has no place in the code page: Windows would put
// '?' or a look-alike there, and the text would name something else.
std::optional<QByteArray> EncodeAnsi(const QString& text)
{
    if (text.isEmpty())
        return QByteArray();
    const auto* wide = reinterpret_cast<const wchar_t*>(text.utf16());
    const UINT codePage = GetACP();
    // The UTF code pages refuse the replacement flags and need none.
    const bool utf = codePage == CP_UTF7 || codePage == CP_UTF8;
    const DWORD flags = utf ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL replaced = FALSE;
    BOOL* replacedFlag = utf ? nullptr : &replaced;
    const int size = WideCharToMultiByte(codePage, flags, wide, int(text.size()), nullptr, 0, nullptr, replacedFlag);
    if (size <= 0 || replaced)
        return std::nullopt;
    QByteArray result(size, Qt::Uninitialized);
    WideCharToMultiByte(codePage, flags, wide, int(text.size()), result.data(), size, nullptr, nullptr);
    // WC_NO_BEST_FIT_CHARS is not honoured by every code page: a round trip tells for sure.
    if (DecodeAnsi(result) != text)
        return std::nullopt;
    return result;
}

#else

// Windows-1252 differs from Latin-1 only in 0x80..0x9F; unassigned bytes map to themselves.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QString DecodeCp1252(const QByteArray& bytes)
{
    QString result(bytes.size(), Qt::Uninitialized);
    QChar* out = result.data();
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        *out++ = (byte >= 0x80 && byte < 0xA0) ? QChar(kCp1252High[byte - 0x80]) : QChar(byte);
    }
    return result;
}

#endif

} // namespace

std::optional<QString> DecodeMarkedText(const QByteArray& bytes)
{
    // The marks Notepad writes. FF FE 00 00 would also open UTF-32, which no editor of lists writes.
    QStringConverter::Encoding encoding;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        encoding = QStringConverter::Utf8;
    else if (bytes.startsWith("\xFF\xFE"))
        encoding = QStringConverter::Utf16LE;
    else if (bytes.startsWith("\xFE\xFF"))
        encoding = QStringConverter::Utf16BE;
    else
        return std::nullopt;
    // Stateless: a last half character is told as unreadable, not dropped.
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (text.isValidUtf16())
        return text;
    // A lone surrogate would reach every later step; read as what it is, an unreadable character.
    const QList<uint> ucs4 = text.toUcs4();
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(ucs4.constData()), ucs4.size());
}

QString DecodeText(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8.decode(bytes);
    if (!utf8.hasError())
        return decoded;
#ifdef _WIN32
    return DecodeAnsi(bytes);
#else
    return DecodeCp1252(bytes);
#endif
}

std::optional<QByteArray> EncodeText(const QString& text)
{
#ifdef _WIN32
    return EncodeAnsi(text);
#else
    return text.toUtf8();
#endif
}

} // namespace text
