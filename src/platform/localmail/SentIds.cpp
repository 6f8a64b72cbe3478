/*
 * Builds the index of sent messages from a cache of parsed headers, so that a message costs a file
 * read only once. LoadSentIndex loads the cached lines into a map, then walks cur and new: a
 * unique name missing from the map goes through ReadHeader and the parser and joins it. The same
 * pass fills the index and the text of the next cache, which is written at the end, when something
 * differs.
 */
#include "platform/localmail/SentIds.h"

#include "platform/mailclient/MailClient.h"
#include "platform/maildir/Maildir.h"
#include "platform/maildir/RecordFile.h"
#include "platform/maildir/StoreFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <set>
#include <vector>

namespace localmail {
namespace {

using maildir::RecordFile;

// A header larger than this is read no further: what matters is near its top.
constexpr size_t MaxHeader = 256 * 1024;

// The message's header, up to and with its blank line; "" when it cannot be read.
std::string ReadHeader(const std::string& path)
{
    std::string header;
    try {
        const glib::UniqueFd fd = maildir::OpenFile(path, O_RDONLY);
        char chunk[16384];
        while (header.size() < MaxHeader) {
            const ssize_t got = ::read(fd.Get(), chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            // The blank line may straddle two reads, so the search backs up three bytes. With
            // 16384 bytes held it starts at 16381: a "\n\r" ending the first chunk and a "\n"
            // opening the second still match, at 16382.
            const size_t from = header.size() < 3 ? 0 : header.size() - 3;
            header.append(chunk, static_cast<size_t>(got));
            for (const char* end : {"\n\n", "\n\r\n"})
                if (const size_t at = header.find(end, from); at != std::string::npos) {
                    header.resize(at + std::string(end).size());
                    return header;
                }
        }
    } catch (const mailclient::Error&) {
        return {};
    }
    return header;
}

} // namespace

// One line a message: unique, Message-ID, subject, then each recipient.
mime::SentIndex LoadSentIndex(const std::string& root)
{
    const std::string folder = maildir::FolderPath(root, maildir::Sent);
    const std::string cachePath = folder + "/posta-id";
    std::map<std::string, std::vector<std::string>> cached;
    std::string cache;
    if (maildir::ReadWhole(cachePath, cache)) {
        size_t at = 0;
        for (size_t end; (end = cache.find('\n', at)) != std::string::npos; at = end + 1) {
            std::vector<std::string> fields = RecordFile::Fields(cache.substr(at, end - at));
            // Three fields at least: the loop below reads fields[1], fields[2] and begin() + 3
            // unchecked.
            if (fields.size() >= 3 && !fields[0].empty())
                cached[fields[0]] = std::move(fields);
        }
    }
    bool changed = false;
    std::set<std::string> present;
    mime::SentIndex index;
    std::string kept;
    for (const char* sub : {"cur", "new"})
        for (const std::string& path : maildir::Messages(folder, sub)) {
            const std::string unique = maildir::UniquePart(maildir::FileName(path));
            // A name met in both folders counts once, the one in cur winning.
            if (!present.insert(unique).second)
                continue;
            auto found = cached.find(unique);
            if (found == cached.end()) {
                const std::string header = ReadHeader(path);
                if (header.empty())
                    continue; // read again next time
                const mime::SentHeader read = mime::ReadSentHeader(header);
                std::vector<std::string> fields = {unique, read.messageId, read.subject};
                fields.insert(fields.end(), read.recipients.begin(), read.recipients.end());
                found = cached.emplace(unique, std::move(fields)).first;
                changed = true;
            }
            const std::vector<std::string>& fields = found->second;
            // Kept even without a Message-ID: the message stays out of the index, but its header
            // need not be read again.
            kept += RecordFile::Line(fields);
            if (fields[1].empty())
                continue;
            index.Add(fields[1], {unique, std::vector<std::string>(fields.begin() + 3, fields.end()), fields[2]});
        }
    // Catches messages that have left the folder: five cached and four present means a rewrite
    // from kept, which drops the stale line.
    changed = changed || cached.size() != present.size();
    if (changed) {
        try {
            maildir::ReplaceFile(cachePath, kept);
        } catch (const mailclient::Error&) {
            // a read-only store: the headers are read again next time
        }
    }
    return index;
}

} // namespace localmail
