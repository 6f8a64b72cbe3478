#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace localmail {

// A folder that one run fills with messages from the Outbox. Its messages are
// listed once, on first need, to see whether a killed run already put one
// there; from then on only this run adds to it, as it holds the lock.
class Filing {
public:
    Filing(const std::string& root, const char* folder);

    // Puts head followed by the open file's bytes from offset from into cur/
    // under the message's unique name with these flags, copied in pieces,
    // unless a copy is there already. Throws mailclient::Error.
    void Put(const std::string& unique, const std::string& flags, const std::string& head, int file, std::int64_t from);

private:
    bool Holds(const std::string& unique);

    std::string root_;
    const char* folder_;
    std::string path_;
    std::optional<std::set<std::string>> held_;
    bool ensured_ = false; // the folder is there: made once a run
};

} // namespace localmail
