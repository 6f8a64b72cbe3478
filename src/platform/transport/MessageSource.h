#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The bytes of a message as they leave, read in pieces so that memory stays
// bounded whatever its size: a text held in memory (a prepared header, or the
// whole message), then, when a file is given, that file's bytes from an
// offset to its end. Over SMTP and IMAP every line end becomes CR LF on the way.
namespace transport {

class MessageSource {
public:
    // file is not owned and is read with pread, its offset untouched.
    MessageSource(const std::string& head, int file = -1, std::int64_t from = 0, bool crLf = false);
    MessageSource(const MessageSource&) = delete;
    MessageSource& operator=(const MessageSource&) = delete;

    // How many bytes Read gives in all; counting the line ends of a file reads it once.
    // Throws mailclient::Error when the file cannot be read.
    std::uint64_t Size();

    // Up to size bytes, 0 at the end; after a read error 0 too, and Error() says why.
    size_t Read(char* buffer, size_t size);
    const std::string& Error() const { return error_; }

    // From the start again, as a new attempt needs.
    void Rewind();

private:
    // The next raw piece of the file into chunk_; false at its end or on an error.
    bool Fill();

    const std::string& head_;
    int file_;
    std::int64_t from_;
    bool crLf_;
    size_t headAt_ = 0;
    std::int64_t fileAt_;
    char chunk_[64 * 1024];
    size_t chunkAt_ = 0, chunkSize_ = 0;
    bool fileDone_ = false;
    char previous_ = '\0';   // the last raw byte given out
    bool pendingLf_ = false; // a CR was given for it, the LF is still owed
    std::string error_;
};

// CURLOPT_READFUNCTION over a MessageSource (CURLOPT_READDATA); a read error aborts the transfer.
size_t ReadForCurl(char* buffer, size_t size, size_t count, void* source);

} // namespace transport
