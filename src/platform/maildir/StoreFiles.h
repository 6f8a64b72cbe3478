#pragma once

#include "platform/glib/FdBytes.h"
#include "platform/glib/UniqueFd.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The one way into the store's files. The root and a folder are opened by the
// path the user gave (the root may be a link of theirs); below that nothing is
// followed: a folder's cur, new and tmp, its messages and the store's own files
// (the journal, the lock, the index) are opened from their folder's descriptor
// with O_NOFOLLOW, and only a regular file is read. Another account that put a
// link there gets no bytes read or written in the owner's name.
namespace maildir {

// Words for a store file that is not opened because it is a link, or not a regular file.
std::string LinkWords(const std::string& path);
std::string NotAFileWords(const std::string& path);

// Whole reads and writes of an open file: one of each for the program.
using glib::ReadWhole;
using glib::WriteAll;

// A directory of the store, for the *at calls: when it is a folder's cur,
// new or tmp, that is opened from the folder without following a link.
// Throws mailclient::Error, its words saying when it is a link.
glib::UniqueFd OpenDirectory(const std::string& path);

// The directory holding path, for the *at calls: when it is a folder's cur,
// new or tmp, that is opened from the folder without following a link.
// Throws mailclient::Error, its words saying when it is a link.
glib::UniqueFd OpenDirectoryOf(const std::string& path);

// Opens a file of the store with flags (O_RDONLY, or O_WRONLY | O_APPEND |
// O_CREAT and the like; O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC are added, a new
// file is 0600) and checks that it is a regular file. Throws mailclient::Error:
// a link has the code ELOOP and LinkWords, another kind of file EINVAL and
// NotAFileWords, a missing file ENOENT.
glib::UniqueFd OpenFile(const std::string& path, int flags);
// The same for the file name in the directory dir (from OpenDirectory), path
// naming it in the words: a folder's many messages without opening the folder
// again for each.
glib::UniqueFd OpenFileIn(int dir, const std::string& name, const std::string& path, int flags);

// A message or own file of the store read whole. Throws as OpenFile does.
std::string ReadFile(const std::string& path);
// The file open at fd, path naming it in the error, read whole; throws mailclient::Error.
std::string ReadOpened(const glib::UniqueFd& fd, const std::string& path);
// The same, false when it cannot be read; why, when given, gets the words
// saying what was wrong, and stays as it was for a file taken away meanwhile.
bool ReadWhole(const std::string& path, std::string& bytes, std::string* why = nullptr);
// The bytes that read returns, as ReadWhole gives them: false with the words
// of its mailclient::Error in why (none for a file taken away meanwhile).
bool ReadOrSay(const std::function<std::string()>& read, std::string& bytes, std::string* why);

// Replaces the file at path atomically with bytes: a new file beside it (0600),
// flushed, renamed over it and the directory flushed. A link of that name is
// replaced, its target left alone. Throws mailclient::Error.
void ReplaceFile(const std::string& path, std::string_view bytes);
// The same with the bytes that write puts into the new file's descriptor, a
// piece at a time; write returns false with errno set when it cannot.
void ReplaceFileWith(const std::string& path, const std::function<bool(int fd)>& write);

// Renames a file of the store to another name of it, from and to opened as
// their folders' descriptors; with noReplace an existing file of the name
// stays (EEXIST). Returns 0 or the error; never throws.
int Rename(const std::string& from, const std::string& to, bool noReplace);

// Removes a message or own file; a link is removed as a link. Throws
// mailclient::Error, ENOENT included.
void RemoveFile(const std::string& path);

// The message files of folderPath/sub (regular files whose names do not begin
// with '.'), full paths sorted by name. A link or other file there is skipped,
// never followed; when skipped is given, each gets a line of words there.
std::vector<std::string> Messages(const std::string& folderPath, const std::string& sub,
                                  std::vector<std::string>* skipped = nullptr);

// Calls found(name, type) for each entry of the open directory dir but "."
// and "..", type as the listing gives it (DT_UNKNOWN where the file system
// says nothing: then fstatat with AT_SYMLINK_NOFOLLOW tells).
void ForEachEntry(int dir, const std::function<void(const char* name, unsigned char type)>& found);

// Flushes a directory's entries (a rename into it) to disk.
void SyncDirectory(const std::string& path);

} // namespace maildir
