// A message read on its way out: whatever its bytes and wherever its header
// ends, CR LF made on the way gives what converting it whole gives, in pieces
// of any size; and a command setting's words, whatever they are, either read
// the recipients from the message by one of its own words or not at all.
#include "FuzzSupport.h"

#include "platform/mime/Outgoing.h"
#include "platform/transport/MessageSource.h"
#include "platform/transport/Sendmail.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // the first byte cuts the header from the body, the second sizes the reads
    const std::string bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
    const size_t cut = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
    const size_t piece = 1 + data[1] % 17;
    const std::string head = bytes.substr(0, cut);
    const std::string path = ScratchDir() + "/body";
    const std::string body = "x\n" + bytes.substr(cut);
    WriteFileOrDie(path, body.data(), body.size());
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    Check(file >= 0, "the body cannot be opened");
    const std::string expected = mime::WithCrLf(bytes);
    transport::MessageSource source(head, file, 2, true);
    Check(source.Size() == expected.size(), "the size told differs from the bytes given");
    std::string got;
    std::vector<char> buffer(piece);
    for (size_t n; (n = source.Read(buffer.data(), piece)) > 0;)
        got.append(buffer.data(), n);
    ::close(file);
    Check(got == expected, "CR LF on the way differs from the whole conversion: " + Shown(got) + " vs " + Shown(expected));

    // the same bytes as a command's words, split at spaces
    std::vector<std::string> words = {"sendmail"};
    for (size_t at = 0; at <= bytes.size();) {
        const size_t space = std::min(bytes.find(' ', at), bytes.size());
        words.push_back(bytes.substr(at, space - at));
        at = space + 1;
    }
    const std::string reading = transport::ReadsRecipients(words);
    Check(reading.empty() || std::find(words.begin() + 1, words.end(), reading) != words.end(),
          "the word said to read the recipients is not one of the command's");
    // -t right after the program is never an option's argument
    Check(words[1] != "-t" || reading == "-t", "a lone -t was let through");
    return 0;
}
