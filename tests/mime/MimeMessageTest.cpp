/*
 * Writes messages with WriteMessage and looks at the Subject in two ways: through a parser, to see
 * that the text survives, and as raw lines, to see that the field is folded and plain ASCII.
 * Written gets the bytes through a temporary file, and SubjectField cuts the folded field out of
 * them.
 */
#include "platform/mime/MimeMessage.h"

#include "common/ParsedMessage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>

namespace {

// The message WriteMessage leaves in a file, as bytes.
std::string Written(const mime::MessageContent& content)
{
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::tmpfile(), &std::fclose);
    mime::WriteMessage(content, fileno(file.get()));
    std::string bytes;
    // WriteMessage wrote through the descriptor, which leaves the shared position at the end of
    // the file.
    std::rewind(file.get());
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;)
        bytes.append(buffer, n);
    return bytes;
}

// The Subject field as written, its continuation lines included.
std::string SubjectField(const std::string& message)
{
    // The leading line feed ties the match to the start of a line, so the field is found only when
    // another one precedes it.
    const size_t start = message.find("\nSubject:");
    if (start == std::string::npos)
        return {};
    size_t end = message.find('\n', start + 1);
    // A line that begins with a blank or a tab continues the field, so the end moves on to the
    // next line feed.
    while (end != std::string::npos && end + 1 < message.size()
           && (message[end + 1] == ' ' || message[end + 1] == '\t'))
        end = message.find('\n', end + 1);
    return message.substr(start + 1, end - start);
}

TEST(WriteMessage, TheSubjectReadsBackAsTheUserWroteIt)
{
    const std::string equals(64, '=');
    struct Case {
        const char* name;
        std::string subject;
        std::string read; // what a reader shows
    };
    // In the third case each CR or LF reads back as one space: "\r\n" gives two, the five CRs give
    // five. Its last word starts with 9 characters and 64 '=' follow, 73 without a blank, too long
    // to share a 78-character line with "Subject: ".
    const Case cases[] = {
        {"accented words side by side, in more than one encoded word",
         "Attività è già così più perché però né sé lì là giù ciò può fà dà",
         "Attività è già così più perché però né sé lì là giù ciò può fà dà"},
        {"text that looks like an encoded word", "Rif. =?iso-8859-1?q?abc?= allegato",
         "Rif. =?iso-8859-1?q?abc?= allegato"},
        {"a long word holding =? past the fold, after line breaks",
         "Verbale\r\n===  = ========?" + equals + "\r\r\r\r\r%o", "Verbale  ===  = ========?" + equals + "     %o"},
        {"spaces and a tab around it", "  \tAvviso alle sedi  ", "Avviso alle sedi"},
        {"plain", "Trasmissione documenti", "Trasmissione documenti"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mime::MessageContent content;
        content.to.push_back({"", "sede@example.it"});
        content.subject = c.subject;
        content.messageId = "id@example.it";
        const std::string message = Written(content);
        EXPECT_EQ(ParseMessage(message).subject, c.read);
        const std::string field = SubjectField(message);
        std::istringstream lines(field);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_LE(line.size(), 78u) << field;
            // The range also excludes CR and tab, so the field must end its lines with a bare LF
            // and fold with spaces.
            for (unsigned char ch : line)
                EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << field;
        }
    }
}

TEST(WriteMessage, ASubjectThatNeedsNoHelpKeepsItsReadableForm)
{
    mime::MessageContent content;
    content.to.push_back({"", "sede@example.it"});
    content.subject = "Trasmissione à Città";
    content.messageId = "id@example.it";
    const std::string field = SubjectField(Written(content));
    // The first word is ASCII and must stay legible in the raw field; encoding the whole subject
    // would fail here.
    EXPECT_TRUE(field.starts_with("Subject: Trasmissione ")) << field;
}

} // namespace
