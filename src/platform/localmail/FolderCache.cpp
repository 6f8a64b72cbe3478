/*
 * Remembers for the whole process, under one mutex, which stores were opened and which folders
 * were made, so that repeated calls skip the disk work. FolderThere looks at the disk first and
 * drops a stale entry, so that the EnsureFolder after it really makes the folder again.
 */
#include "platform/localmail/FolderCache.h"

#include "platform/maildir/Maildir.h"

#include <mutex>
#include <set>
#include <utility>

#include <sys/stat.h>

namespace localmail {
namespace {

std::mutex storeMutex;
std::set<std::string> openedStores;
std::set<std::pair<std::string, std::string>> madeFolders;

} // namespace

void OpenStore(const std::string& root)
{
    {
        std::lock_guard<std::mutex> lock(storeMutex);
        if (!openedStores.insert(root).second)
            return;
    }
    maildir::RemoveStaleTemporaries(root);
}

void EnsureFolder(const std::string& root, const std::string& folder)
{
    {
        std::lock_guard<std::mutex> lock(storeMutex);
        if (madeFolders.count({root, folder}))
            return;
    }
    // Runs without the lock, so slow disk work holds up no other thread; two threads may both get
    // here for one folder. A throw leaves no entry, and the next call tries again.
    maildir::Ensure(root, folder);
    std::lock_guard<std::mutex> lock(storeMutex);
    madeFolders.insert({root, folder});
    madeFolders.insert({root, ""});
}

void ForgetFolder(const std::string& root, const std::string& folder)
{
    std::lock_guard<std::mutex> lock(storeMutex);
    madeFolders.erase({root, folder});
    // Making a folder also recorded the root, which may have gone with it.
    madeFolders.erase({root, ""});
}

void FolderThere(const std::string& root, const std::string& folder)
{
    const std::string path = maildir::FolderPath(root, folder);
    struct stat info{};
    if (::stat((path + "/new").c_str(), &info) != 0 || ::stat((path + "/cur").c_str(), &info) != 0)
        ForgetFolder(root, folder);
    EnsureFolder(root, folder);
}

} // namespace localmail
