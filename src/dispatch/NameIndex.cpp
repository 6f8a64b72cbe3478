#include "dispatch/NameIndex.h"

#include <map>
#include <string_view>
#include <unordered_map>

namespace dispatch {
namespace {

// Longer codes are rare (site codes have five characters) and each of their
// windows would cost as much to hash as a plain search costs.
constexpr qsizetype kLongestIndexedCode = 16;

std::u16string_view View(const QString& text)
{
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size())};
}

QString FromView(std::u16string_view view)
{
    return QString(reinterpret_cast<const QChar*>(view.data()), static_cast<qsizetype>(view.size()));
}

} // namespace

NameIndex::NameIndex(const QStringList& names, const QStringList& codes) : names_(names)
{
    // Distinct wanted codes by length; the views point into `codes`, alive for this constructor.
    std::map<qsizetype, std::unordered_map<std::u16string_view, int>> wantedByLength;
    for (const QString& code : codes) {
        if (code.isEmpty() || firstMatch_.contains(code))
            continue;
        if (code.size() > kLongestIndexedCode)
            firstMatch_.insert(code, Scan(code));
        else
            wantedByLength[code.size()].emplace(View(code), -1);
    }

    for (auto& [length, wanted] : wantedByLength) {
        size_t missing = wanted.size();
        for (qsizetype i = 0; i < names_.size() && missing > 0; ++i) {
            const std::u16string_view name = View(names_.at(i));
            for (size_t at = 0; at + length <= name.size(); ++at) {
                const auto found = wanted.find(name.substr(at, length));
                if (found != wanted.end() && found->second < 0) {
                    found->second = static_cast<int>(i);
                    if (--missing == 0)
                        break;
                }
            }
        }
        for (const auto& [code, first] : wanted)
            firstMatch_.insert(FromView(code), first);
    }
}

int NameIndex::FirstMatch(const QString& code) const
{
    if (code.isEmpty())
        return names_.isEmpty() ? -1 : 0;
    const auto found = firstMatch_.constFind(code);
    return found != firstMatch_.cend() ? *found : Scan(code);
}

int NameIndex::Scan(const QString& code) const
{
    for (qsizetype i = 0; i < names_.size(); ++i) {
        if (names_.at(i).contains(code, Qt::CaseSensitive))
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace dispatch
