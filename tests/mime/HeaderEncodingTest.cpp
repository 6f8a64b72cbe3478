#include "platform/mime/HeaderEncoding.h"

#include "common/ParsedMessage.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

const std::string x55(55, 'x');
const std::string x56(56, 'x');
const std::string a6 = "%C3%A0%C3%A0%C3%A0%C3%A0%C3%A0%C3%A0";

// Every line of a raw header value is within columns and 7-bit.
void ExpectShortAsciiLines(const std::string& raw, size_t longest)
{
    std::istringstream lines(raw);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), longest) << raw;
        for (unsigned char c : line)
            EXPECT_TRUE(c == '\t' || (c >= 0x20 && c < 0x7f)) << raw;
    }
}

TEST(QuotedWords, EncodeWholeCharactersWithinTheLine)
{
    struct Case {
        const char* name;
        std::string text;
        std::string raw;
    };
    const Case cases[] = {
        {"an accented letter", "Città", " =?UTF-8?Q?Citt=C3=A0?=\n"},
        // space is '_', so a real '_' and the word's own delimiters are hex
        {"what Q words reserve", "a b_c=?", " =?UTF-8?Q?a_b=5Fc=3D=3F?=\n"},
        {"text that looks like an encoded word", "=?x?q?y?=", " =?UTF-8?Q?=3D=3Fx=3Fq=3Fy=3F=3D?=\n"},
        {"a full word, then the rest", x56 + "xxxx", " =?UTF-8?Q?" + x56 + "?=\n =?UTF-8?Q?xxxx?=\n"},
        // a character is never cut between two words
        {"a character that does not fit goes whole to the next word", x55 + "à",
         " =?UTF-8?Q?" + x55 + "?=\n =?UTF-8?Q?=C3=A0?=\n"},
        {"nothing", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string raw = mime::QuotedWords(c.text);
        EXPECT_EQ(raw, c.raw);
        ExpectShortAsciiLines("Subject:" + raw, 78);
        if (!c.text.empty()) {
            EXPECT_EQ(ParseMessage("To: a@b.it\nSubject:" + raw + "\nTesto.\n").subject, c.text);
        }
    }
}

TEST(EncodedParameterHeader, IsOneLineOrPiecesEndingBetweenCharacters)
{
    struct Case {
        const char* name;
        std::string value;
        std::string raw;
    };
    const Case cases[] = {
        {"short, on the line", "Città.pdf", " attachment; filename*=UTF-8''Citt%C3%A0.pdf\n"},
        // attribute-char punctuation stays, space, quote, star, percent and tspecials are encoded
        {"what RFC 2231 keeps and what it encodes", "a b'*%(~!#$&+^`|.pdf",
         " attachment; filename*=UTF-8''a%20b%27%2A%25%28~!#$&+^`|.pdf\n"},
        // GMime would cut "à" after its first byte at 9 and a half characters
        {"long: numbered pieces of whole characters", "ààààààààààà",
         " attachment;\n\tfilename*0*=UTF-8''" + a6 + "%C3%A0%C3%A0%C3%A0;\n\tfilename*1*=%C3%A0%C3%A0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string raw = mime::EncodedParameterHeader(" attachment", "filename", c.value);
        EXPECT_EQ(raw, c.raw);
        ExpectShortAsciiLines(raw, 76); // the field's name is not counted
        const std::string message = "To: a@b.it\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n"
                                    "--b\nContent-Type: text/plain\n\nTesto.\n--b\nContent-Type: application/pdf\n"
                                    "Content-Disposition:" + raw + "Content-Transfer-Encoding: base64\n\nYWJj\n--b--\n";
        const ParsedMessage parsed = ParseMessage(message);
        ASSERT_EQ(parsed.attachments.size(), 1u);
        EXPECT_EQ(parsed.attachments[0].fileName, c.value);
    }
}

} // namespace
