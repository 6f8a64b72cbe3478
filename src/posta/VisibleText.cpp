#include "posta/VisibleText.h"

#include <QTextDocument>
#include <QUrl>
#include <QVariant>

namespace posta {
namespace {

// The mark of a character that would act instead of showing: C0 controls and
// DEL as their Unicode control pictures, the others by their code point.
QString Mark(char32_t c)
{
    if (c < 0x20)
        return QString(QChar(char16_t(0x2400 + c)));
    if (c == 0x7f)
        return QString(QChar(char16_t(0x2421)));
    return QString("<U+%1>").arg(uint(c), 4, 16, QChar('0')).toUpper();
}

bool Hidden(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate: // a lone half of a pair
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

QString Visible(const QString& text, bool keepLines)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (keepLines && (c == '\n' || c == '\t')) {
            shown += QChar(char16_t(c));
            continue;
        }
        if (keepLines && c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        if (Hidden(c))
            shown += Mark(c);
        else
            shown += QString::fromUcs4(&c, 1);
    }
    return shown;
}

// A document that loads nothing: the HTML of a message may name any file of the user.
class SealedDocument : public QTextDocument {
protected:
    QVariant loadResource(int, const QUrl&) override { return QVariant(); }
};

} // namespace

QString VisibleLine(const QString& text)
{
    return Visible(text, false);
}

QString VisibleBody(const QString& text)
{
    return Visible(text, true);
}

QString HtmlAsText(const QString& html)
{
    SealedDocument document;
    document.setHtml(html);
    QString text = document.toPlainText();
    text.remove(QChar::ObjectReplacementCharacter); // an image's place
    text.replace(QChar::Nbsp, ' ');
    return text;
}

} // namespace posta
