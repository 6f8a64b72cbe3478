#pragma once

#include "platform/maildir/RecordFile.h"
#include "platform/maildir/SendLock.h"

#include <map>
#include <set>
#include <string>
#include <vector>

// The journal in the store's root of what the server accepted, recipient by
// recipient, so that nobody is sent a message twice. Read and written only
// while the send lock (SendLock.h) is held.
namespace maildir {

// What the journal holds for one message.
struct Delivery {
    std::set<std::string> accepted;             // recipients the server accepted the message for
    std::map<std::string, std::string> refused; // recipients refused for good, with why (the reply, in words)
    bool acceptedByAll = false;                 // an older journal's record: every recipient has it
    bool prepared = false;                      // submitted at least once: addedFrom and date hold
    std::string addedFrom;                      // the From value added at submission, "" when it had one
    std::string date;                           // the Date value set at submission, "" when none was set

    // Every one of these recipients has the message or was refused for good.
    bool Settled(const std::vector<std::string>& recipients) const;
};

// One record a line, "kind TAB unique [TAB field]...":
//   prepared  unique  addedFrom  date   the header values set at the first submission
//   accepted  unique  address           the server accepted the message for address
//   refused   unique  address  why      refused for good (the server's reply, in words)
//   retry     unique                    put back in the Outbox: its refusals no longer hold
// A line cut short by a crash has no newline and does not count. Kinds this
// version does not know are kept as they are; written without fields, they
// get an empty one, since "unique TAB addedFrom" is an earlier version's line.
class Journal {
public:
    // Reads the journal; throws JournalError when it is there and cannot be
    // read, a link in its place included (never followed).
    explicit Journal(const std::string& root);
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // nullptr when nothing is on record for the message.
    const Delivery* Find(const std::string& unique) const;

    // Makes room on disk for this many bytes of records more, where the file
    // system can reserve it. Throws JournalError.
    void Reserve(size_t bytes);

    // Each appends one record and flushes it to disk; throws JournalError.
    void RecordPrepared(const std::string& unique, const std::string& addedFrom, const std::string& date);
    void RecordRetry(const std::string& unique);
    // A record of any kind; fields hold no tab nor line end (they become spaces).
    void Record(const std::string& kind, const std::string& unique, const std::vector<std::string>& fields = {});

    // Several records with one write and one flush: what one answer of the server brings.
    struct Entry {
        std::string kind, unique;
        std::vector<std::string> fields;
    };
    void Append(const std::vector<Entry>& entries);

    // Every record of a message, its fields after the unique name, by kind in the order written.
    std::vector<std::pair<std::string, std::vector<std::string>>> Records(const std::string& unique) const;

    // Keeps only the records of these messages (the file rewritten atomically,
    // or removed when none remain), and of those in lastOnly only the last one
    // (a standing that each record replaces). Returns false when that failed:
    // the file is then as it was, and its extra records do no harm.
    bool Keep(const std::set<std::string>& uniques, const std::set<std::string>& lastOnly = {});

private:
    void Apply(const std::vector<std::string>& fields);

    RecordFile file_;
    std::map<std::string, Delivery> deliveries_;
    std::map<std::string, std::vector<std::string>> lines_; // each message's records as written, line ends included
};

// What the journal says of these messages, for the ones anybody has: read
// without the send lock, as the window does (a record a run is writing does
// not count until its line ends). Never throws: an unreadable journal says nothing.
std::map<std::string, Delivery> Delivered(const std::string& root, const std::set<std::string>& uniques);

} // namespace maildir
