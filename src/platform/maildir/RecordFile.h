#pragma once

#include "platform/glib/UniqueFd.h"
#include "platform/mailclient/MailClient.h"

#include <functional>
#include <string>
#include <vector>

// A file of records in the store's root, one a line, its fields between tabs:
// the journal of what the server accepted and the outcome store use it. Each
// write is flushed to disk before it returns; a line cut short by a crash has
// no newline and does not count; the next record starts a line of its own.
// Never opened through a link (StoreFiles.h).
namespace maildir {

// A record file cannot be read or written: nothing that depends on it may go on.
struct JournalError : mailclient::Error {
    using mailclient::Error::Error;
};

class RecordFile {
public:
    // name is what the user's words call it: "il registro degli invii".
    RecordFile(std::string path, std::string name);
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    const std::string& Path() const { return path_; }

    // Calls each(line) for every whole line, its line end included; false when
    // there is no file. Throws JournalError when it cannot be read, a link
    // in its place included.
    bool Read(const std::function<void(const std::string& line)>& each) const;

    // Makes room on disk for this many bytes more, where the file system can
    // reserve it. Throws JournalError.
    void Reserve(size_t bytes);

    // Appends whole lines with one write and one flush. Throws JournalError.
    void Append(const std::string& lines);

    // Rewrites the file atomically with these lines, or removes it when there
    // are none. Returns false when that failed: the file is then as it was.
    bool Replace(const std::string& lines);

    // A record as a line, line end included: fields hold no tab nor line end (they become spaces).
    static std::string Line(const std::vector<std::string>& fields);
    // A line's fields, without its line end.
    static std::vector<std::string> Fields(const std::string& line);

private:
    void Open();

    std::string path_, name_;
    glib::UniqueFd fd_; // for appending, opened at the first record
};

} // namespace maildir
