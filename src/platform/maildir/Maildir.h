#pragma once

#include "platform/maildir/StoreFiles.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

// The Maildir++ store: the root is the Inbox, ".Name" folders below it.
namespace maildir {

class Commit;

// $MAILDIR, or ~/Maildir when that is unset or empty.
std::string Root();

// The folders the client and send and receive use below the root.
inline constexpr const char* Drafts = ".Drafts";
inline constexpr const char* Outbox = ".Outbox";
inline constexpr const char* Sent = ".Sent";
inline constexpr const char* Unsent = ".Non inviati";

// The folder's directory; folder is "" for the Inbox or ".Drafts" and the like.
std::string FolderPath(const std::string& root, const std::string& folder);

// Creates the folder (and the root) with cur, new and tmp when missing, each
// 0700, plus the maildirfolder marker for a folder below the root. Throws
// mailclient::Error, also when the root may be written by other accounts.
void Ensure(const std::string& root, const std::string& folder);

// A file name no other delivery on this host uses: time, microseconds, pid, counter, host.
std::string UniqueName();

// A message being written into folderPath/tmp under a name of its own. Until
// Commit it is seen by no reader; dropped uncommitted, its file goes.
class PendingMessage {
public:
    // Throws mailclient::Error carrying the failed open's code. With
    // unnamed, takes a file that the committer made ready when it has one
    // (Committer.h); such a file can only be committed to a name not taken.
    explicit PendingMessage(const std::string& folderPath, bool unnamed = false);
    ~PendingMessage();
    PendingMessage(const PendingMessage&) = delete;
    PendingMessage& operator=(const PendingMessage&) = delete;

    // Open for reading too: a writer may check what it wrote before Commit.
    int Fd() const { return fd_.Get(); }
    // fsync, close and rename to target (a full path), replacing a file of that
    // name; on failure the file is removed and mailclient::Error thrown, its
    // code telling why.
    void Commit(const std::string& target);
    // The same, finished by the committer's threads (Committer.h): returns
    // as soon as it has room, and the message is this object's no more.
    std::shared_ptr<maildir::Commit> CommitLater(const std::string& target);

private:
    std::string folderPath_;
    std::string path_;
    glib::UniqueFd fd_;
};

// Removes files left in the tmp folders of the store whose last change and
// access are both older than 36 hours: a writer that died left them (the
// Maildir rule). Only regular files, only in real folders: a link is never followed.
void RemoveStaleTemporaries(const std::string& root);

// Writes bytes into folderPath/tmp and renames them to folderPath/sub/name, so
// readers see the whole message or nothing. On failure no file is left; throws
// mailclient::Error.
void Deliver(const std::string& folderPath, const std::string& sub, const std::string& name, const std::string& bytes);

// The same with head followed by the bytes of the open file from offset from
// to its end, copied in pieces whatever its size (file is not owned, its
// offset untouched).
void Deliver(const std::string& folderPath, const std::string& sub, const std::string& name, const std::string& head,
             int file, std::int64_t from);

// Renames a message to a full path where none is: an existing message is
// never replaced (the error's code is then EEXIST). Throws mailclient::Error.
void Move(const std::string& from, const std::string& to);

// Moves a message file into folderPath: to new/ without flags when toNew, else
// to cur/ keeping its flags. A message of the same name there stays, this one
// takes a suffixed name. Returns the new path; throws mailclient::Error.
std::string MoveInto(const std::string& file, const std::string& folderPath, bool toNew);

// The unique names of every message in the store: in the root and in each
// folder below it (the Cestino included), new and cur. A link is never followed.
std::set<std::string> UniqueNamesInStore(const std::string& root);

// The last part of a path: a message file's name without its folder.
std::string FileName(const std::string& path);

// The unique part of a message file name, without the ":2,FLAGS" info.
std::string UniquePart(const std::string& fileName);

} // namespace maildir
