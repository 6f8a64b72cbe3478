/*
 * Works out which file names contain each site code, keeping the positions of the first two. The
 * constructor groups the codes by length and slides a window of that length along the names,
 * looking up each window in a hash table. The results go into matches_, from which Find answers;
 * Scan searches the names directly for long codes and for those not announced beforehand.
 */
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
    // Borrows the string's own storage: the view is valid only while that string lives unchanged.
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
    std::map<qsizetype, std::unordered_map<std::u16string_view, Matches>> wantedByLength;
    for (const QString& code : codes) {
        // matches_ holds only long codes at this stage, so the test spares a repeated one a second
        // Scan. Repeated short codes are dropped by emplace.
        if (code.isEmpty() || matches_.contains(code))
            continue;
        if (code.size() > kLongestIndexedCode)
            matches_.insert(code, Scan(code));
        else
            wantedByLength[code.size()].emplace(View(code), Matches{});
    }

    for (auto& [length, wanted] : wantedByLength) {
        // Codes still short of a second matching name.
        size_t missing = wanted.size();
        for (qsizetype i = 0; i < names_.size() && missing > 0; ++i) {
            const std::u16string_view name = View(names_.at(i));
            const int index = static_cast<int>(i);
            // A name of 12 units and a length of 5 give windows at 0 to 7; a shorter name than the
            // code gives none.
            for (size_t at = 0; at + length <= name.size(); ++at) {
                const auto found = wanted.find(name.substr(at, length));
                if (found == wanted.end())
                    continue;
                Matches& matches = found->second;
                if (matches.first < 0) {
                    matches.first = index;
                } else if (matches.second < 0 && matches.first != index) {
                    // A code can occur twice in one name, as "A1" does in "A1_A1.pdf", and that
                    // must not pass for a second file.
                    matches.second = index;
                    if (--missing == 0)
                        break;
                }
            }
        }
        // Codes without a match are stored too, with -1, so Find need not scan for them again.
        // FromView copies the text, because the views do not outlive codes.
        for (const auto& [code, matches] : wanted)
            matches_.insert(FromView(code), matches);
    }
}

int NameIndex::FirstMatch(const QString& code) const
{
    return Find(code).first;
}

int NameIndex::SecondMatch(const QString& code) const
{
    return Find(code).second;
}

NameIndex::Matches NameIndex::Find(const QString& code) const
{
    if (code.isEmpty())
        return {names_.isEmpty() ? -1 : 0, names_.size() > 1 ? 1 : -1};
    const auto found = matches_.constFind(code);
    return found != matches_.cend() ? *found : Scan(code);
}

NameIndex::Matches NameIndex::Scan(const QString& code) const
{
    Matches matches;
    for (qsizetype i = 0; i < names_.size(); ++i) {
        if (!names_.at(i).contains(code, Qt::CaseSensitive))
            continue;
        if (matches.first >= 0) {
            matches.second = static_cast<int>(i);
            break;
        }
        matches.first = static_cast<int>(i);
    }
    return matches;
}

} // namespace dispatch
