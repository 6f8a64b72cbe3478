#include "platform/maildir/Committer.h"

#include "platform/glib/SystemError.h"
#include "platform/mailclient/MailClient.h"
#include "platform/maildir/Listing.h"
#include "platform/maildir/Maildir.h"
#include "platform/maildir/StoreFiles.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace maildir {
namespace {

// Measured on an ext4 disk: with 4 to 8 flushes in flight a message takes
// about a third of the time of one flush after another.
constexpr size_t kThreads = 6;
// Room enough for the threads to stay busy, little enough that the last
// flushes of a send end soon after its last message is written.
constexpr size_t kMaxMessages = 32;
constexpr std::uint64_t kMaxBytes = 64 * 1024 * 1024;
// Unnamed files kept ready for a folder being written into, and for how long
// once nobody takes them.
constexpr size_t kStock = 8;
constexpr auto kStockKept = std::chrono::seconds(5);

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

mailclient::Error WriteError(const std::string& folderPath, int error)
{
    return glib::SystemError("Impossibile scrivere il messaggio in " + Quoted(folderPath), error);
}

std::string Directory(const std::string& path)
{
    return path.substr(0, path.rfind('/'));
}

} // namespace

class Committer {
public:
    static Committer& Instance()
    {
        static Committer committer;
        return committer;
    }

    ~Committer()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        work_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
        CloseStock();
    }

    void Hand(const std::shared_ptr<Commit>& commit)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!StartedLocked()) {
            // No thread could start: the writer finishes its own message.
            lock.unlock();
            Finish(*commit);
            return;
        }
        // One message larger than the room still goes, alone.
        room_.wait(lock, [&] {
            return inFlight_ == 0 || (inFlight_ < kMaxMessages && inFlightBytes_ + commit->bytes_ <= kMaxBytes);
        });
        ++inFlight_;
        inFlightBytes_ += commit->bytes_;
        queue_.push_back(commit);
        work_.notify_one();
    }

    int Take(const std::string& folderPath)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!linkable_ || !StartedLocked())
            return -1;
        Stock& stock = stocks_[folderPath];
        if (stock.unsupported)
            return -1;
        stock.wanted = true;
        work_.notify_all();
        if (stock.files.empty())
            return -1;
        const int fd = stock.files.front().Release();
        stock.files.pop_front();
        return fd;
    }

    void WaitForAll()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [&] { return inFlight_ == 0; });
    }

    std::mutex mutex_;
    std::condition_variable finished_;
    // For each directory renamed into: the count of renames when the last one
    // into it happened, and the count that its last fsync covered.
    struct Names {
        std::uint64_t renamed = 0;
        std::uint64_t synced = 0;
    };
    std::map<std::string, Names> names_;
    std::uint64_t renames_ = 0;

private:
    struct Stock {
        std::deque<glib::UniqueFd> files;
        size_t making = 0;
        bool wanted = false;      // taken from lately
        bool unsupported = false; // the file system makes no unnamed files
    };

    // Unnamed files are named through /proc; without it none are made.
    Committer() : linkable_(::access("/proc/self/fd", X_OK) == 0) {}

    bool StartedLocked()
    {
        if (threads_.empty()) {
            for (size_t i = 0; i < kThreads; ++i) {
                try {
                    threads_.emplace_back([this] { Run(); });
                } catch (const std::system_error&) {
                    break;
                }
            }
        }
        return !threads_.empty();
    }

    // A folder whose stock is to be filled; empty when none.
    std::string ToFill()
    {
        for (auto& [folder, stock] : stocks_)
            if (stock.wanted && !stock.unsupported && stock.files.size() + stock.making < kStock)
                return folder;
        return {};
    }

    bool HasStock() const
    {
        return std::any_of(stocks_.begin(), stocks_.end(), [](const auto& s) { return !s.second.files.empty(); });
    }

    void CloseStock()
    {
        for (auto& [folder, stock] : stocks_) {
            stock.files.clear();
            stock.wanted = false;
        }
    }

    void Run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            // The writer waits for files, so they come first; commits wait only for room.
            if (const std::string folder = stopping_ ? std::string() : ToFill(); !folder.empty()) {
                Fill(lock, folder);
                continue;
            }
            if (!queue_.empty()) {
                const std::shared_ptr<Commit> commit = std::move(queue_.front());
                queue_.pop_front();
                lock.unlock();
                Finish(*commit);
                lock.lock();
                --inFlight_;
                inFlightBytes_ -= commit->bytes_;
                room_.notify_all();
                if (inFlight_ == 0)
                    finished_.notify_all();
                continue;
            }
            if (stopping_)
                return;
            if (!HasStock()) {
                work_.wait(lock);
            } else if (work_.wait_for(lock, kStockKept) == std::cv_status::timeout && queue_.empty()
                       && ToFill().empty()) {
                // Nobody writes any more: the files go, leaving nothing.
                CloseStock();
            }
        }
    }

    void Fill(std::unique_lock<std::mutex>& lock, const std::string& folder)
    {
        ++stocks_[folder].making;
        lock.unlock();
        int fd = -1;
        int error = 0;
        try {
            const glib::UniqueFd tmp = OpenDirectory(folder + "/tmp");
            fd = ::openat(tmp.Get(), ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
            error = errno;
        } catch (const mailclient::Error& failure) {
            error = failure.code().value();
        }
        lock.lock();
        Stock& stock = stocks_[folder];
        --stock.making;
        if (fd >= 0) {
            stock.files.emplace_back(fd);
        } else if (error == EOPNOTSUPP || error == EISDIR || error == EINVAL) {
            stock.unsupported = true;
        } else {
            // The folder is gone, full or the like: the writer meets it with a file of its own.
            stock.wanted = false;
        }
    }

    // fsync, name (an unnamed file) or rename into place, then the move asked for, if any.
    void Finish(Commit& commit)
    {
        const bool unnamed = commit.tmpPath_.empty();
        bool placed = false;
        int error = ::fsync(commit.fd_.Get()) == 0 ? 0 : errno;
        if (error == 0 && unnamed) {
            placed = LinkUnnamed(commit.fd_.Get(), commit.target_);
            error = placed ? 0 : errno;
        }
        if (const int closeError = commit.fd_.Close(); closeError != 0 && error == 0)
            error = closeError;
        if (error == 0 && !unnamed) {
            error = Rename(commit.tmpPath_, commit.target_, false);
            placed = error == 0;
        }
        // A message in place that cannot be removed again is there, whole once
        // fsync has said so, and counts as stored.
        if (error != 0 && placed && ::unlink(commit.target_.c_str()) != 0)
            error = 0;
        else if (error != 0 && !unnamed)
            ::unlink(commit.tmpPath_.c_str());
        if (error == 0)
            NoteMoved(commit.target_);
        std::unique_lock<std::mutex> lock(mutex_);
        if (error != 0) {
            commit.error_ = WriteError(commit.folderPath_, error);
            End(commit, {});
            return;
        }
        commit.stage_ = Commit::Stage::Placed;
        const std::string moveTo = commit.moveTo_;
        if (moveTo.empty()) {
            End(commit, commit.target_);
            return;
        }
        lock.unlock();
        std::optional<mailclient::Error> moveError;
        try {
            Move(commit.target_, moveTo);
        } catch (const mailclient::Error& error) {
            moveError = error;
        }
        lock.lock();
        commit.moveError_ = moveError;
        End(commit, moveError ? commit.target_ : moveTo);
    }

    // Called locked: the message has finished, its name at path when it is in place.
    void End(Commit& commit, const std::string& path)
    {
        if (!path.empty()) {
            commit.path_ = path;
            commit.directory_ = Directory(path);
            commit.renamed_ = ++renames_;
            names_[commit.directory_].renamed = commit.renamed_;
        }
        commit.stage_ = Commit::Stage::Finished;
        finished_.notify_all();
    }

    const bool linkable_;
    std::condition_variable work_;
    std::condition_variable room_;
    std::deque<std::shared_ptr<Commit>> queue_;
    std::map<std::string, Stock> stocks_;
    std::vector<std::thread> threads_;
    size_t inFlight_ = 0;
    std::uint64_t inFlightBytes_ = 0;
    bool stopping_ = false;
};

Commit::Commit(int fd, std::string tmpPath, std::string folderPath, std::string target, std::uint64_t bytes)
    : fd_(fd), tmpPath_(std::move(tmpPath)), folderPath_(std::move(folderPath)), target_(std::move(target)),
      bytes_(bytes)
{
}

void Commit::Wait()
{
    Committer& committer = Committer::Instance();
    std::unique_lock<std::mutex> lock(committer.mutex_);
    committer.finished_.wait(lock, [&] { return stage_ == Stage::Finished; });
    if (error_)
        throw *error_;
    Committer::Names& names = committer.names_[directory_];
    if (names.synced >= renamed_)
        return;
    // One fsync of the directory covers every name renamed into it before it starts.
    const std::uint64_t covered = names.renamed;
    lock.unlock();
    int error = 0;
    try {
        if (::fsync(OpenDirectory(directory_).Get()) != 0)
            error = errno;
    } catch (const mailclient::Error& failure) {
        error = failure.code().value();
    }
    lock.lock();
    if (error == 0) {
        names.synced = std::max(names.synced, covered);
        return;
    }
    // Its name is not known to be on disk: reported as not written, so it
    // must not stay. When it cannot even be removed it is there, whole, and
    // counts as stored.
    if (::unlink(path_.c_str()) != 0)
        return;
    error_ = WriteError(folderPath_, error);
    moveError_.reset();
    throw *error_;
}

bool Commit::MoveOnTo(const std::string& to)
{
    std::lock_guard<std::mutex> lock(Committer::Instance().mutex_);
    if (stage_ != Stage::Waiting)
        return false;
    moveTo_ = to;
    return true;
}

void Commit::WaitMoved()
{
    Wait();
    std::lock_guard<std::mutex> lock(Committer::Instance().mutex_);
    if (moveError_)
        throw *moveError_;
}

int TakeUnnamedFile(const std::string& folderPath)
{
    return Committer::Instance().Take(folderPath);
}

bool LinkUnnamed(int fd, const std::string& target)
{
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    try {
        const glib::UniqueFd dir = OpenDirectoryOf(target);
        return ::linkat(AT_FDCWD, path, dir.Get(), FileName(target).c_str(), AT_SYMLINK_FOLLOW) == 0;
    } catch (const mailclient::Error& error) {
        errno = error.code().value();
        return false;
    }
}

std::shared_ptr<Commit> CommitInBackground(int fd, std::string tmpPath, std::string folderPath, std::string target)
{
    struct stat info{};
    const std::uint64_t bytes = ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    auto commit = std::make_shared<Commit>(fd, std::move(tmpPath), std::move(folderPath), std::move(target), bytes);
    Committer::Instance().Hand(commit);
    return commit;
}

void WaitForCommits()
{
    Committer::Instance().WaitForAll();
}

} // namespace maildir
