/*
 * Keeps two views of the journal file in step: lines_, the raw records grouped by message, and
 * deliveries_, the standing those records add up to. The constructor replays the file through
 * Apply, and Append passes what it has just written through the same Apply, so a record means the
 * same when read back as when written. Append and Keep both change the file first and memory
 * after. Find answers from deliveries_, Records from lines_.
 */
#include "platform/maildir/Journal.h"

#include <algorithm>

namespace maildir {
namespace {

using Fields = std::vector<std::string>;

// Tells the two line formats apart: a two-field line starting with one of these, such as "retry
// TAB unique", is a record, any other two-field line is an earlier version's.
const std::set<std::string> KnownKinds = {"prepared", "accepted", "refused", "retry"};

// An earlier version's line, "unique TAB addedFrom". A record of another kind
// is written with a field at least (Append), so that it is never read as one.
bool IsOldLine(const std::vector<std::string>& fields)
{
    return fields.size() == 2 && !KnownKinds.count(fields[0]);
}

} // namespace

// An empty recipient list is settled, since all_of holds for no elements. Addresses are compared
// as exact strings.
bool Delivery::Settled(const std::vector<std::string>& recipients) const
{
    return acceptedByAll || std::all_of(recipients.begin(), recipients.end(), [this](const std::string& address) {
               return accepted.count(address) > 0 || refused.count(address) > 0;
           });
}

Journal::Journal(const std::string& root) : file_(root + "/posta-inviati.journal", "il registro degli invii")
{
    file_.Read([this](const std::string& line) {
        const Fields fields = RecordFile::Fields(line);
        if (fields.size() < 2 || fields[1].empty())
            return;
        const bool old = IsOldLine(fields);
        // The message's name is the first field of an earlier version's line and the second of any
        // other.
        lines_[old ? fields[0] : fields[1]].push_back(line);
        Apply(fields);
    });
}

void Journal::Apply(const std::vector<std::string>& fields)
{
    const std::string& kind = fields[0];
    if (IsOldLine(fields)) {
        // an earlier version's line, "unique TAB addedFrom": accepted by every recipient
        Delivery& delivery = deliveries_[kind];
        delivery.acceptedByAll = delivery.prepared = true;
        delivery.addedFrom = fields[1];
        return;
    }
    // Trailing fields may be absent: "prepared TAB unique" gives an empty addedFrom and date
    // instead of a read past the end.
    auto field = [&fields](size_t n) { return n < fields.size() ? fields[n] : std::string(); };
    if (kind == "prepared") {
        Delivery& delivery = deliveries_[fields[1]];
        delivery.prepared = true;
        delivery.addedFrom = field(2);
        delivery.date = field(3);
    } else if (kind == "accepted" && !field(2).empty()) {
        deliveries_[fields[1]].accepted.insert(field(2));
    } else if (kind == "refused" && !field(2).empty()) {
        // A second refusal replaces the reason. An acceptance does not take the refusal away, so
        // an address can be in both.
        deliveries_[fields[1]].refused[field(2)] = field(3);
    } else if (kind == "retry") {
        // Acceptances stay. With a accepted and b refused, a retry makes Settled false for {a, b}
        // but leaves it true for {a}.
        deliveries_[fields[1]].refused.clear();
    }
}

const Delivery* Journal::Find(const std::string& unique) const
{
    auto found = deliveries_.find(unique);
    // The pointer leads into deliveries_: later appends leave it valid, as a map does not move its
    // elements, but Keep may erase the entry.
    return found == deliveries_.end() ? nullptr : &found->second;
}

void Journal::Reserve(size_t bytes)
{
    file_.Reserve(bytes);
}

void Journal::Record(const std::string& kind, const std::string& unique, const std::vector<std::string>& fields)
{
    Append({{kind, unique, fields}});
}

void Journal::Append(const std::vector<Entry>& entries)
{
    if (entries.empty())
        return;
    std::vector<std::string> lines;
    std::string text;
    for (const Entry& entry : entries) {
        Fields fields = {entry.kind, entry.unique};
        fields.insert(fields.end(), entry.fields.begin(), entry.fields.end());
        // "kind TAB unique" alone would read back as an earlier version's line
        if (entry.fields.empty() && !KnownKinds.count(entry.kind))
            fields.emplace_back();
        lines.push_back(RecordFile::Line(fields));
        text += lines.back();
    }
    // Throws before lines_ and deliveries_ are touched, so memory claims nothing that the file
    // failed to take.
    file_.Append(text);
    for (size_t i = 0; i < entries.size(); ++i) {
        lines_[entries[i].unique].push_back(lines[i]);
        // Parsed back from the finished line, not taken from the entry, so that memory holds the
        // fields as a later start will read them.
        Apply(RecordFile::Fields(lines[i]));
    }
}

void Journal::RecordPrepared(const std::string& unique, const std::string& addedFrom, const std::string& date)
{
    Record("prepared", unique, {addedFrom, date});
}

void Journal::RecordRetry(const std::string& unique)
{
    Record("retry", unique);
}

std::vector<std::pair<std::string, std::vector<std::string>>> Journal::Records(const std::string& unique) const
{
    std::vector<std::pair<std::string, std::vector<std::string>>> records;
    auto found = lines_.find(unique);
    if (found == lines_.end())
        return records;
    for (const std::string& line : found->second) {
        Fields fields = RecordFile::Fields(line);
        if (IsOldLine(fields)) {
            // An earlier version's line has no kind of its own, so it is reported under this one,
            // which is not written to the file.
            records.push_back({"accepted-by-all", {fields[1]}});
            continue;
        }
        const std::string kind = fields[0];
        // At least two fields are there: the constructor skips shorter lines and Append writes a
        // kind and a name each time.
        fields.erase(fields.begin(), fields.begin() + 2);
        records.push_back({kind, fields});
    }
    return records;
}

bool Journal::Keep(const std::set<std::string>& uniques, const std::set<std::string>& lastOnly)
{
    std::string text;
    bool dropped = false;
    // Records come out grouped by message, no longer in the order written across messages. The
    // order within one message is kept, which Apply needs: a retry clears just the refusals before
    // it.
    for (const auto& [unique, lines] : lines_) {
        if (!uniques.count(unique)) {
            dropped = true;
            continue;
        }
        const bool last = lastOnly.count(unique) > 0;
        dropped = dropped || (last && lines.size() > 1);
        // Of five lines, a message in lastOnly starts at index 4, any other at 0. The list is not
        // empty, as an entry of lines_ is made together with its first line, so size() - 1 does
        // not wrap.
        for (size_t i = last ? lines.size() - 1 : 0; i < lines.size(); ++i)
            text += lines[i];
    }
    if (!dropped)
        return true;
    if (!file_.Replace(text))
        return false;
    // From here the file already has its new content, and the maps are cut down to match it.
    for (auto it = lines_.begin(); it != lines_.end();) {
        if (!uniques.count(it->first)) {
            it = lines_.erase(it);
            continue;
        }
        if (lastOnly.count(it->first) && it->second.size() > 1)
            it->second.erase(it->second.begin(), it->second.end() - 1);
        ++it;
    }
    for (auto it = deliveries_.begin(); it != deliveries_.end();)
        it = uniques.count(it->first) ? std::next(it) : deliveries_.erase(it);
    return true;
}

std::map<std::string, Delivery> Delivered(const std::string& root, const std::set<std::string>& uniques)
{
    std::map<std::string, Delivery> delivered;
    try {
        const Journal journal(root);
        // Copies are handed out, since the journal ends with this block. Messages with just
        // prepared or refused records are left out.
        for (const std::string& unique : uniques)
            if (const Delivery* delivery = journal.Find(unique); delivery && (delivery->acceptedByAll || !delivery->accepted.empty()))
                delivered.emplace(unique, *delivery);
    } catch (const mailclient::Error&) {
        // nothing known
    }
    return delivered;
}

} // namespace maildir
