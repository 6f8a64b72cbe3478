#include "platform/transport/MessageSource.h"
#include "platform/mailclient/MailClient.h"
#include "platform/mime/Outgoing.h"

#include "common/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

using transport::MessageSource;

std::string ReadAllOf(MessageSource& source, size_t piece)
{
    std::string bytes;
    std::string buffer(piece, '\0');
    for (size_t got; (got = source.Read(buffer.data(), piece)) > 0;)
        bytes.append(buffer.data(), got);
    return bytes;
}

// CR LF made on the way gives what converting the whole message gives,
// wherever the header ends, the file starts or a read's buffer ends.
TEST(MessageSource, LineEndsOnTheWayAsForTheWholeMessage)
{
    const TempDir dir;
    const std::string texts[] = {
        "", "a", "\n", "\r\n", "a\nb\n", "a\r\nb\r\n", "\n\n\r\n\r\r\n", "riga\r", "\rx\n", "ultima riga senza a capo",
        std::string(70000, 'x') + "\n" + std::string(70000, 'y') + "\r\n\n",
    };
    for (const std::string& text : texts) {
        for (size_t cut : {size_t(0), text.size() / 2, text.size() > 0 ? text.size() - 1 : 0, text.size()}) {
            const std::string head = text.substr(0, cut);
            // the body sits in its file after bytes that are not the message's
            const std::string path = dir.Write("body", QByteArray::fromStdString("NON QUESTO\n" + text.substr(cut)))
                                         .toStdString();
            const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(file, 0);
            for (bool crLf : {true, false}) {
                const std::string expected = crLf ? mime::WithCrLf(text) : text;
                for (size_t piece : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(65536)}) {
                    SCOPED_TRACE(testing::Message() << "size " << text.size() << " cut " << cut << " crLf " << crLf
                                                    << " piece " << piece);
                    MessageSource source(head, file, 11, crLf);
                    EXPECT_EQ(source.Size(), expected.size());
                    EXPECT_EQ(ReadAllOf(source, piece), expected);
                    EXPECT_EQ(source.Error(), "");
                }
            }
            ::close(file);
        }
    }
}

TEST(MessageSource, AFileThatCannotBeReadIsSaidNotCutShort)
{
    const std::string head = "Subject: x\n\n";
    MessageSource source(head, 987654, 0, true); // no such descriptor
    EXPECT_THROW(source.Size(), mailclient::Error);
    ReadAllOf(source, 100);
    EXPECT_NE(source.Error().find("il messaggio non si legge"), std::string::npos) << source.Error();
}

} // namespace
