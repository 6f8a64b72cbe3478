#pragma once

#include <string>
#include <vector>

// The Maildir++ store: the root is the Inbox, ".Name" folders below it.
namespace localmail::maildir {

// $MAILDIR, or ~/Maildir when that is unset or empty.
std::string Root();

// The folder's directory; folder is "" for the Inbox or ".Drafts" and the like.
std::string FolderPath(const std::string& root, const std::string& folder);

// Creates the folder (and the root) with cur, new and tmp when missing, plus
// the maildirfolder marker for a folder below the root. Throws mailclient::Error.
void Ensure(const std::string& root, const std::string& folder);

// A file name no other delivery on this host uses: time, microseconds, pid, counter, host.
std::string UniqueName();

// Writes bytes into folderPath/tmp and renames them to folderPath/sub/name, so
// readers see the whole message or nothing. On failure no file is left; throws
// mailclient::Error.
void Deliver(const std::string& folderPath, const std::string& sub, const std::string& name, const std::string& bytes);

// Renames a message; throws mailclient::Error.
void Move(const std::string& from, const std::string& to);

// Full paths of the message files in folderPath/sub, sorted by name.
std::vector<std::string> Messages(const std::string& folderPath, const std::string& sub);

// The unique part of a message file name, without the ":2,FLAGS" info.
std::string UniquePart(const std::string& fileName);

} // namespace localmail::maildir
