/*
 * Keeps a text log of what reports said about sent messages and mirrors it in maps, from which the
 * lookups answer. The constructor replays the file line by line through Apply. Record writes its
 * lines first and then passes the same lines to Apply, so memory holds what a fresh read would
 * give. The raw lines are also kept by message, which lets KeepExamined rewrite the file without
 * losing records it cannot interpret.
 */
#include "platform/maildir/Outcomes.h"

#include <array>

namespace maildir {
namespace {

using Fields = std::vector<std::string>;

// The states and kinds as the file spells them.
constexpr std::array<const char*, 5> StateNames = {"sent", "accepted", "delayed", "delivered", "failed"};
// Both arrays are indexed by the enum's number, so their order must follow the enumerators in
// Outcomes.h. The empty name at 0 is Examined::No, which Record skips and Parse does not match.
constexpr std::array<const char*, 5> KindNames = {"", "ordinary", "matched", "unmatched", "duplicate"};

// Turns a name into the enumerator at the same index: "delayed" is at 2, hence
// OutcomeState::Delayed. An unknown or empty name returns false and leaves value as it was.
template <typename Enum, size_t N>
bool Parse(const std::array<const char*, N>& names, const std::string& name, Enum& value)
{
    for (size_t i = 0; i < N; ++i)
        if (name == names[i] && *names[i]) {
            value = static_cast<Enum>(i);
            return true;
        }
    return false;
}

std::string Now()
{
    const std::time_t now = std::time(nullptr);
    struct tm utc {};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

} // namespace

// The score does not follow the enum's order: Delayed comes after Accepted there, yet scores 1
// against 3.
int Goodness(OutcomeState state)
{
    switch (state) {
    case OutcomeState::Failed: return 0;
    case OutcomeState::Delayed: return 1;
    case OutcomeState::Sent: return 2;
    case OutcomeState::Accepted: return 3;
    case OutcomeState::Delivered: return 4;
    }
    // Reached by a number outside the enum, which ranks like Sent.
    return 2;
}

OutcomeStore::OutcomeStore(const std::string& root) : file_(root + "/posta-esiti.journal", "il registro degli esiti")
{
    file_.Read([this](const std::string& line) { Apply(RecordFile::Fields(line), line); });
}

// One record a line, "kind TAB unique [TAB field]...":
//   outcome   sent  recipient  state  time  status  words  report  recorded  [outside-pec]
//   read      sent  recipient  time  words  report  recorded
//   examined  received  kind  reportId  sent  recorded
// Kinds this version does not know are kept as they are.
void OutcomeStore::Apply(const Fields& fields, const std::string& line)
{
    // A line without a kind and a unique name is not kept either, so the next rewrite drops it.
    if (fields.size() < 2 || fields[1].empty())
        return;
    // A field past the end reads as "", so a shorter line still parses.
    auto field = [&fields](size_t n) { return n < fields.size() ? fields[n] : std::string(); };
    const std::string& kind = fields[0];
    if (kind == "outcome" || kind == "read") {
        // Kept before the checks below: a line with no recipient or an unknown state still
        // survives a rewrite.
        sentLines_[fields[1]].push_back(line);
        if (field(2).empty())
            return;
        // Creates the entry when there is none, so a read receipt that comes first leaves the
        // state at its default, Sent.
        RecipientOutcome& outcome = outcomes_[fields[1]][field(2)];
        if (kind == "read") {
            outcome.read = true;
            outcome.readTime = field(3);
            outcome.readReport = field(5);
            return;
        }
        OutcomeState state = OutcomeState::Sent;
        if (!Parse(StateNames, field(3), state))
            return;
        // The last line for a recipient wins, so the order of lines matters. The read fields are
        // left alone, as a read receipt is recorded apart.
        outcome.state = state;
        outcome.time = field(4);
        outcome.status = field(5);
        outcome.words = field(6);
        outcome.report = field(7);
        outcome.recorded = field(8);
        // once known as outside PEC, it stays so
        outcome.outsidePec = outcome.outsidePec || field(9) == "outside-pec";
    } else if (kind == "examined") {
        receivedLines_[fields[1]].push_back(line);
        Examined examined = Examined::Ordinary;
        // With an unknown kind the line is kept but examined_ is not touched: a message with no
        // other record still counts as not examined.
        if (!Parse(KindNames, field(2), examined))
            return;
        examined_[fields[1]] = {examined, field(4)};
        // The identity of an ordinary message is not counted, so it cannot make a later report
        // look like a duplicate.
        if (!field(3).empty() && examined != Examined::Ordinary)
            counted_.insert(field(3));
    } else {
        // Unknown kinds go with the sent lines because KeepExamined writes all of those back,
        // whatever messages remain.
        sentLines_[fields[1]].push_back(line);
    }
}

const RecipientOutcome* OutcomeStore::Find(const std::string& sent, const std::string& recipient) const
{
    const auto message = outcomes_.find(sent);
    if (message == outcomes_.end())
        return nullptr;
    const auto found = message->second.find(recipient);
    return found == message->second.end() ? nullptr : &found->second;
}

const std::map<std::string, RecipientOutcome>* OutcomeStore::Recipients(const std::string& sent) const
{
    const auto message = outcomes_.find(sent);
    return message == outcomes_.end() ? nullptr : &message->second;
}

Examined OutcomeStore::KindOf(const std::string& received) const
{
    const auto found = examined_.find(received);
    return found == examined_.end() ? Examined::No : found->second.kind;
}

std::string OutcomeStore::SentOf(const std::string& received) const
{
    const auto found = examined_.find(received);
    return found == examined_.end() || found->second.kind != Examined::Matched ? std::string() : found->second.sent;
}

bool OutcomeStore::Counted(const std::string& reportId) const
{
    return !reportId.empty() && counted_.count(reportId) > 0;
}

void OutcomeStore::Record(const Examination& examination)
{
    Record(std::vector<Examination>{examination});
}

void OutcomeStore::Record(const std::vector<Examination>& examinations)
{
    // One time for the whole batch, taken before the lines are built.
    const std::string recorded = Now();
    std::vector<std::string> lines;
    for (const Examination& examination : examinations) {
        if (examination.received.empty() || examination.kind == Examined::No)
            continue;
        for (const Examination::Said& said : examination.said) {
            if (said.read)
                lines.push_back(RecordFile::Line({"read", said.sent, said.recipient, said.time, said.words,
                                                  examination.received, recorded}));
            else
                lines.push_back(RecordFile::Line({"outcome", said.sent, said.recipient,
                                                  StateNames[static_cast<size_t>(said.state)], said.time, said.status,
                                                  said.words, examination.received, recorded,
                                                  said.outsidePec ? "outside-pec" : ""}));
        }
        // after what it said: a write cut short leaves the message to be examined again
        lines.push_back(RecordFile::Line({"examined", examination.received,
                                          KindNames[static_cast<size_t>(examination.kind)], examination.reportId,
                                          examination.sent, recorded}));
    }
    std::string text;
    for (const std::string& line : lines)
        text += line;
    // When this throws, the maps have not changed yet and still agree with the records made
    // before.
    file_.Append(text);
    for (const std::string& line : lines)
        Apply(RecordFile::Fields(line), line);
}

bool OutcomeStore::KeepExamined(const std::set<std::string>& received, size_t minimum)
{
    size_t dropped = 0;
    for (const auto& [unique, lines] : receivedLines_)
        dropped += received.count(unique) ? 0 : 1;
    // Too few to be worth a rewrite: with minimum 10 and 4 gone, nothing is written and the result
    // is still true. The test for 0 matters when minimum is 0.
    if (dropped == 0 || dropped < minimum)
        return true;
    std::string text;
    // Lines are regrouped by message, but within one message they keep their order, on which the
    // last-wins rule in Apply depends. Sent and received lines fill different maps, so their order
    // relative to each other does not matter.
    for (const auto& [unique, lines] : sentLines_)
        for (const std::string& line : lines)
            text += line;
    for (const auto& [unique, lines] : receivedLines_)
        if (received.count(unique))
            for (const std::string& line : lines)
                text += line;
    if (!file_.Replace(text))
        return false;
    // what the file holds now, without reading it back: only the examinations changed
    const std::map<std::string, std::vector<std::string>> before = std::move(receivedLines_);
    // Apply adds to receivedLines_, so the loop below walks the moved-out copy instead. Clearing
    // counted_ forgets the report identities of the dropped messages, unless a message that stays
    // carries the same one.
    examined_.clear();
    counted_.clear();
    receivedLines_.clear();
    for (const auto& [unique, lines] : before)
        if (received.count(unique))
            for (const std::string& line : lines)
                Apply(RecordFile::Fields(line), line);
    return true;
}

// No outcome at all counts as still waiting, and so do Accepted and Delayed. A sentAt of 0 or less
// is never overdue. The limit is inclusive: sent at 1000, a message is overdue from 87400 (1000 +
// 86400), not at 87399.
bool DeliveryReceiptOverdue(const RecipientOutcome* outcome, std::time_t sentAt, std::time_t now)
{
    const bool final = outcome && (outcome->state == OutcomeState::Delivered || outcome->state == OutcomeState::Failed);
    // an ordinary mailbox gets no delivery receipt: none is missing
    return !final && !(outcome && outcome->outsidePec) && sentAt > 0 && now - sentAt >= DeliveryReceiptWait;
}

} // namespace maildir
