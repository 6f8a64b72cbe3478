#include "recipients/RecipientEntry.h"

namespace recipients {
namespace {

constexpr qsizetype kCodeLength = 5;
constexpr qsizetype kAddressColumn = 9;
constexpr qsizetype kAddressLength = 40;
constexpr qsizetype kLastAddressColumn = kAddressColumn + kAddressLength - 1;
constexpr qsizetype kTabStop = 8;

bool StartsPair(const QString& text, qsizetype at)
{
    return text.at(at).isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate();
}

// QChar offset reached after `count` code points from `from` (clamped to the end).
qsizetype Advance(const QString& text, qsizetype from, qsizetype count)
{
    qsizetype at = from;
    const qsizetype size = text.size();
    while (count > 0 && at < size) {
        at += StartsPair(text, at) ? 2 : 1;
        --count;
    }
    return at;
}

// Whether the code point at 1-based `column` is there and is not a space (a non-breaking one counts as a space).
bool NonSpaceAt(const QString& expanded, qsizetype column)
{
    const qsizetype at = Advance(expanded, 0, column - 1);
    if (at >= expanded.size())
        return false;
    if (StartsPair(expanded, at))
        return true;
    return !expanded.at(at).isSpace();
}

} // namespace

QString ExpandTabs(const QString& entry)
{
    if (!entry.contains(u'\t'))
        return entry;
    QString expanded;
    expanded.reserve(entry.size() + kTabStop);
    qsizetype column = 0; // code points written so far
    for (qsizetype i = 0; i < entry.size(); ++i) {
        const QChar c = entry.at(i);
        if (c == u'\t') {
            const qsizetype spaces = kTabStop - column % kTabStop;
            expanded.append(QString(spaces, u' '));
            column += spaces;
            continue;
        }
        expanded.append(c);
        // The low half of a pair adds no column of its own.
        if (!c.isLowSurrogate() || i == 0 || !entry.at(i - 1).isHighSurrogate())
            ++column;
    }
    return expanded;
}

QString SiteCode(const QString& entry)
{
    const QString expanded = ExpandTabs(entry);
    return expanded.left(Advance(expanded, 0, kCodeLength));
}

QString RecipientAddress(const QString& entry)
{
    const QString expanded = ExpandTabs(entry);
    const qsizetype start = Advance(expanded, 0, kAddressColumn - 1);
    if (start >= expanded.size())
        return {};
    return expanded.mid(start, Advance(expanded, start, kAddressLength) - start);
}

QString AddressProblem(const QString& entry)
{
    const QString expanded = ExpandTabs(entry);
    if (NonSpaceAt(expanded, kAddressColumn - 1) && NonSpaceAt(expanded, kAddressColumn))
        return QStringLiteral("l'indirizzo non comincia alla colonna 9: separare il codice dall'indirizzo con "
                              "spazi o con un Tab");
    if (NonSpaceAt(expanded, kLastAddressColumn) && NonSpaceAt(expanded, kLastAddressColumn + 1))
        return QStringLiteral("l'indirizzo va oltre la colonna 48: è più lungo di 40 caratteri");
    return {};
}

} // namespace recipients
