#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What a folder's list shows of each message this program writes, noted as
// the message is placed, so that a folder filled here is listed without its
// files being read again. One line a message in a file beside the folder's cur,
// new and tmp, appended with one write and never flushed: the lines are only a
// shortcut. Each line carries the file's name, size and time, and counts only
// while the file is there with that stamp; a message whose line is missing (a
// crash between the two) or damaged is simply read when listed.
namespace maildir {

// What the list needs of the message open at fd, read from its start, as
// bytes only the list's reader understands; empty when there is nothing to
// note. Set once by a program; without one nothing is noted.
using Describer = std::string (*)(int fd);
void SetDescriber(Describer describe);

// Notes the message just placed at path (folder/new/NAME or folder/cur/NAME),
// open at fd. Never throws: a line not written only means a read later.
void NoteListed(const std::string& path, int fd);

// The same for a message moved to path: opened there (never through a link).
void NoteMoved(const std::string& path);

struct Listed {
    std::string sub;  // "new" or "cur"
    std::string file; // its name there
    std::int64_t size = -1;
    std::int64_t mtimeNs = 0;
    std::string description; // what the Describer gave
};

// The file holding folderPath's lines.
std::string ListedPath(const std::string& folderPath);

// The whole lines of folderPath's file, in the order written (a later line of
// a message is the newer); damaged ones are left out. *bytes: how much of the
// file was read, for ForgetListed. Never throws; none without the file.
std::vector<Listed> ReadListed(const std::string& folderPath, std::uint64_t* bytes);

// Removes folderPath's file once what it says is kept elsewhere, unless it has
// grown beyond the bytes read meanwhile (those lines then stay).
void ForgetListed(const std::string& folderPath, std::uint64_t bytes);

} // namespace maildir
