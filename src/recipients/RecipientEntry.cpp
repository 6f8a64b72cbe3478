#include "recipients/RecipientEntry.h"

namespace recipients {
namespace {

// QChar offset reached after `count` code points from `from` (clamped to the end).
qsizetype Advance(const QString& text, qsizetype from, qsizetype count)
{
    qsizetype at = from;
    const qsizetype size = text.size();
    while (count > 0 && at < size) {
        const bool pair = text.at(at).isHighSurrogate() && at + 1 < size && text.at(at + 1).isLowSurrogate();
        at += pair ? 2 : 1;
        --count;
    }
    return at;
}

constexpr qsizetype kCodeLength = 5;
constexpr qsizetype kAddressColumn = 9;
constexpr qsizetype kAddressLength = 40;

} // namespace

QString SiteCode(const QString& entry)
{
    return entry.left(Advance(entry, 0, kCodeLength));
}

QString RecipientAddress(const QString& entry)
{
    const qsizetype start = Advance(entry, 0, kAddressColumn - 1);
    if (start >= entry.size())
        return {};
    return entry.mid(start, Advance(entry, start, kAddressLength) - start);
}

bool AddressOverflows(const QString& entry)
{
    const qsizetype end = Advance(entry, 0, kAddressColumn - 1 + kAddressLength);
    for (qsizetype i = end; i < entry.size(); ++i) {
        if (entry.at(i) != u' ')
            return true;
    }
    return false;
}

} // namespace recipients
