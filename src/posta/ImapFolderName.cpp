/*
 * Decodes a mailbox name in one pass from left to right. Bytes taken literally gather in plain,
 * and each valid "&…-" part is decoded by DecodeShifted and appended after them.
 */
#include "posta/ImapFolderName.h"

#include <QByteArray>
#include <QStringDecoder>

namespace posta {
namespace {

bool IsModifiedBase64(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == ',';
}

// The letters between "&" and "-": base64 of UTF-16BE, "," for "/", without padding.
bool DecodeShifted(const std::string& letters, QString* text)
{
    QByteArray base64 = QByteArray::fromStdString(letters);
    for (const char c : letters)
        if (!IsModifiedBase64(c))
            return false;
    // Done after the letters are checked, so a "/" or "=" in the name itself is refused.
    base64.replace(',', '/');
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    // UTF-16 needs pairs of bytes: "AOg" gives 00 E8, which is "è", while "AAAA" gives three bytes
    // and is refused.
    if (!decoded || decoded.decoded.isEmpty() || decoded.decoded.size() % 2 != 0)
        return false;
    QStringDecoder utf16(QStringDecoder::Utf16BE, QStringDecoder::Flag::Stateless);
    *text = utf16.decode(decoded.decoded);
    return !utf16.hasError() && text->isValidUtf16(); // half a surrogate pair is not a name
}

} // namespace

QString ImapFolderName(const std::string& wire)
{
    // Text outside the shifted parts is taken as UTF-8, which holds ASCII too.
    QString name;
    std::string plain;
    size_t at = 0;
    while (at < wire.size()) {
        const size_t amp = wire.find('&', at);
        if (amp == std::string::npos) {
            plain += wire.substr(at);
            break;
        }
        plain += wire.substr(at, amp - at);
        const size_t dash = wire.find('-', amp + 1);
        // An "&" that is never closed stays as it is, with the rest of the name.
        if (dash == std::string::npos) {
            plain += wire.substr(amp);
            break;
        }
        QString shifted;
        // "&-" stands for the ampersand itself: "R&-D" becomes "R&D".
        if (dash == amp + 1) {
            plain += '&';
        } else if (DecodeShifted(wire.substr(amp + 1, dash - amp - 1), &shifted)) {
            // The literal text so far goes in first, to keep the order of the name.
            name += QString::fromUtf8(plain) + shifted;
            plain.clear();
        } else {
            plain += wire.substr(amp, dash - amp + 1);
        }
        at = dash + 1;
    }
    return name + QString::fromUtf8(plain);
}

} // namespace posta
