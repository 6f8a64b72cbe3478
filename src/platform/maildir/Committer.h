#pragma once

#include "platform/glib/UniqueFd.h"
#include "platform/mailclient/MailClient.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// Finishes messages written into a folder's tmp off the writer's thread: a few
// threads fsync several messages at once, since the disk completes
// overlapping flushes together, and each message is renamed into place only
// once its own data is on disk. The writer goes on with the next message.
// Only a few dozen messages (and some tens of MB) are under way at a time:
// handing over one more waits for room.
namespace maildir {

// One message handed over, shared by the committer and whoever waits for it.
class Commit {
public:
    // Blocks until the message is in place and its name is on disk; throws
    // mailclient::Error when it is not, and then no file of it is left.
    void Wait();

    // Asks for the message to be renamed on to `to` (a full path) once it is
    // in place. False when it is already in place: the caller moves it.
    bool MoveOnTo(const std::string& to);

    // Wait, then for the move asked by MoveOnTo: throws mailclient::Error when
    // that failed, the message staying where Wait put it.
    void WaitMoved();

    Commit(int fd, std::string tmpPath, std::string folderPath, std::string target, std::uint64_t bytes);
    Commit(const Commit&) = delete;
    Commit& operator=(const Commit&) = delete;

private:
    friend class Committer;
    enum class Stage { Waiting, Placed, Finished };

    glib::UniqueFd fd_;
    std::string tmpPath_;
    std::string folderPath_; // named in the error
    std::string target_;
    std::uint64_t bytes_;
    std::string moveTo_;
    Stage stage_ = Stage::Waiting;
    std::optional<mailclient::Error> error_;     // why it is not in place
    std::optional<mailclient::Error> moveError_; // why the move failed
    std::string path_;      // where it is, once in place
    std::string directory_; // and the directory holding that name
    std::uint64_t renamed_ = 0; // when its name got there, in the committer's count of renames
};

// An unnamed file in folderPath/tmp that the committer's threads made ready,
// or -1 when there is none yet (they make some for the next message). Making a
// file waits for the file system's journal, as long as a flush at times: here
// the writer does not wait. No reader sees such a file, and closed, or at a
// crash, it leaves nothing behind. Never throws.
int TakeUnnamedFile(const std::string& folderPath);

// Takes over fd, written to its end, and its temporary file tmpPath, to be
// renamed to target; an unnamed file (tmpPath empty) gets target as its first
// name, which must be free. folderPath is the folder written into. Waits
// while the committer has no room; never throws.
std::shared_ptr<Commit> CommitInBackground(int fd, std::string tmpPath, std::string folderPath, std::string target);

// Gives target, a name not taken, to the unnamed file fd; false with errno set when it cannot.
bool LinkUnnamed(int fd, const std::string& target);

// Returns once every message handed over so far has finished, well or not.
void WaitForCommits();

} // namespace maildir
