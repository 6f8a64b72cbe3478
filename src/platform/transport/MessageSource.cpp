/*
 * Streams a message from memory and then from a file, adding the CR that a bare LF lacks when crLf
 * is set. Read drains the head first, then the chunk, which Fill reloads once it is used up. The
 * position, the last byte given and an owed LF live in the object, so the result is the same
 * however small the caller's buffers are. ReadForCurl hands these bytes to libcurl.
 */
#include "platform/transport/MessageSource.h"

#include "platform/glib/SystemError.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace transport {

// The head is kept by reference, so the caller's string must outlive this object and stay
// unchanged.
MessageSource::MessageSource(const std::string& head, int file, std::int64_t from, bool crLf)
    : head_(head), file_(file), from_(from), crLf_(crLf), fileAt_(from)
{
    fileDone_ = file_ < 0;
}

void MessageSource::Rewind()
{
    headAt_ = 0;
    fileAt_ = from_;
    chunkAt_ = chunkSize_ = 0;
    fileDone_ = file_ < 0;
    previous_ = '\0';
    pendingLf_ = false;
    error_.clear();
}

bool MessageSource::Fill()
{
    if (fileDone_)
        return false;
    for (;;) {
        const ssize_t got = ::pread(file_, chunk_, sizeof chunk_, fileAt_);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            error_ = std::string("il messaggio non si legge: ") + std::strerror(errno);
        // An error ends the file just as its end does, so later calls return false without another
        // pread until Rewind.
        if (got <= 0) {
            fileDone_ = true;
            return false;
        }
        fileAt_ += got;
        chunkAt_ = 0;
        chunkSize_ = static_cast<size_t>(got);
        return true;
    }
}

size_t MessageSource::Read(char* buffer, size_t size)
{
    size_t n = 0;
    while (n < size) {
        // The CR may have taken the last free byte of the buffer, so the owed LF goes out before
        // anything else, even in a later call.
        if (pendingLf_) {
            buffer[n++] = '\n';
            previous_ = '\n';
            pendingLf_ = false;
            continue;
        }
        const char* from = nullptr;
        size_t available = 0;
        if (headAt_ < head_.size()) {
            from = head_.data() + headAt_;
            available = head_.size() - headAt_;
        } else if (chunkAt_ < chunkSize_ || Fill()) {
            from = chunk_ + chunkAt_;
            available = chunkSize_ - chunkAt_;
        } else {
            break;
        }
        // a span up to the next line end that needs a CR, copied whole
        size_t span = std::min(available, size - n);
        bool needsCr = false;
        if (crLf_) {
            for (const char* lf = static_cast<const char*>(std::memchr(from, '\n', span)); lf;
                 lf = static_cast<const char*>(std::memchr(lf + 1, '\n', span - (lf + 1 - from)))) {
                // At the start of a piece the byte before is in the previous one: a chunk ending
                // in CR followed by one starting with LF gets no second CR.
                const char before = lf == from ? previous_ : lf[-1];
                if (before != '\r') {
                    span = static_cast<size_t>(lf - from);
                    needsCr = true;
                    break;
                }
            }
        }
        std::memcpy(buffer + n, from, span);
        n += span;
        if (span > 0)
            previous_ = from[span - 1];
        size_t used = span;
        // with no room for the CR, the LF waits for the next call, read again from its place
        if (needsCr && n < size) {
            buffer[n++] = '\r';
            pendingLf_ = true; // the LF itself comes next
            // The LF counts as consumed here, since pendingLf_ gives it out: "a\nb" leaves as a,
            // CR, LF, b, 4 bytes from 3.
            ++used;
        }
        if (headAt_ < head_.size())
            headAt_ += used;
        else
            chunkAt_ += used;
    }
    return n;
}

std::uint64_t MessageSource::Size()
{
    // Counts by a full Read pass, so added CRs are included; any reading under way is lost, as it
    // ends back at the start.
    Rewind();
    std::uint64_t size = 0;
    char buffer[64 * 1024];
    for (size_t got; (got = Read(buffer, sizeof buffer)) > 0;)
        size += got;
    if (!error_.empty())
        throw mailclient::Error(error_);
    Rewind();
    return size;
}

size_t ReadForCurl(char* buffer, size_t size, size_t count, void* source)
{
    auto* message = static_cast<MessageSource*>(source);
    const size_t n = message->Read(buffer, size * count);
    // To libcurl a 0 means the upload is complete, so a failed read must abort instead; bytes read
    // before the error are still handed over first.
    return n == 0 && !message->Error().empty() ? CURL_READFUNC_ABORT : n;
}

} // namespace transport
