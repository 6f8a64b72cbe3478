/*
 * Drives the message reader over sample messages and over messages built on the spot, comparing
 * what it reports with fixed expectations and with the bytes it writes out. ReadMessage gives the
 * summary and ReadText the body, both from an open descriptor; AttachmentBytes sends one
 * attachment through WriteAttachment into a temporary file and reads it back, so that the size in
 * a summary can be held against the real length. Two tables feed the parameterised tests, one of
 * samples and one of encoded attachment bodies. The last tests cover the descriptor's offset and
 * ownership, and input that cannot be read.
 */
#include "platform/mime/MessageReader.h"
#include "platform/mailclient/MailClient.h"

#include "common/OpenedFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Joins the path without looking for the file, so the failure test can also ask for a name that
// does not exist.
std::string Sample(const std::string& name)
{
    return std::string(TEST_DATA_DIR) + "/" + name;
}

// The attachment as WriteAttachment streams it out, read back whole.
std::string AttachmentBytes(const std::string& path, std::size_t index)
{
    std::FILE* file = std::tmpfile();
    if (!file)
        throw std::runtime_error("no temporary file");
    // Owns the stream from here on, so it is closed even when WriteAttachment throws, which two
    // tests provoke on purpose.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> owner(file, &std::fclose);
    mime::WriteAttachment(OpenedFile(path).Fd(), path, index, fileno(file));
    // The stream and the descriptor share one file offset, and writing may have left it at the
    // end; without going back, the loop below could read nothing.
    std::rewind(file);
    std::string bytes;
    char buffer[4096];
    // Appends by count, not as a C string, so NUL bytes in an attachment survive; a count of 0
    // ends the loop.
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.append(buffer, got);
    return bytes;
}

struct ReaderCase {
    const char* file;
    std::string from;
    std::string to;
    std::string cc;
    std::string bcc;
    // Kept apart from the address texts because a group without members has a text to show and
    // still gives false here.
    bool hasRecipients;
    std::string subject;
    std::string body;
    bool bodyIsHtml;
    std::string refusal;
};

// What the list and the preview show of each sample in tests/data.
const ReaderCase kCases[] = {
    // RFC 2047 subject and a quoted-printable body arrive decoded
    {"plain-utf8.eml", "Ufficio Protocollo <protocollo@example.it>", "Sede di Roma <roma@sedi.example>", "napoli@sedi.example", "",
     true, "Circolare n° 3 per la città", "Buongiorno,\nla circolare vale per tutta la città.\n", false, ""},
    {"attachment.eml", "protocollo@example.it", "Sedi: roma@sedi.example, milano@sedi.example;", "", "", true, "Relazione",
     "In allegato la relazione.\n", false, ""},
    // only an HTML part: it is the body, marked as such; Bcc alone is a recipient
    {"html-only.eml", "notizie@example.it", "", "", "archivio@sedi.example", true, "Solo HTML", "<p>Solo <b>HTML</b></p>\n", true, ""},
    {"refused.eml", "protocollo@example.it", "ignoto@sedi.example", "", "", true, "Non consegnato", "Testo.\n", false,
     "il server ha rifiutato ignoto@sedi.example: 550 5.1.1 Utente sconosciuto"},
    // a group naming nobody shows, but is no one to send to
    {"forwarded.eml", "protocollo@example.it", "undisclosed-recipients: ;", "", "", false, "Inoltro",
     "Vedi il messaggio inoltrato.\n", false, ""},
};

class Reader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(Reader, ShowsWhatTheMessageSays)
{
    const ReaderCase& c = GetParam();
    const mime::MessageSummary summary = mime::ReadMessage(OpenedFile(Sample(c.file)).Fd());
    ASSERT_TRUE(summary.parsed);
    EXPECT_EQ(summary.from, c.from);
    EXPECT_EQ(summary.to, c.to);
    EXPECT_EQ(summary.cc, c.cc);
    EXPECT_EQ(summary.bcc, c.bcc);
    EXPECT_EQ(summary.hasRecipients, c.hasRecipients);
    EXPECT_EQ(summary.subject, c.subject);
    // The limit of 1048576 is far above the length of these bodies, so cut has to stay false.
    const mime::MessageText text = mime::ReadText(OpenedFile(Sample(c.file)).Fd(), 1 << 20);
    EXPECT_EQ(text.text, c.body);
    EXPECT_EQ(text.html, c.bodyIsHtml);
    EXPECT_FALSE(text.cut);
    EXPECT_EQ(summary.refusal, c.refusal);
}

// gtest accepts only letters, digits and underscores in a test name, so plain-utf8.eml becomes
// plain_utf8; two samples that differ only after the first dot would clash.
INSTANTIATE_TEST_SUITE_P(Samples, Reader, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.file;
    name = name.substr(0, name.find('.'));
    for (char& c : name)
        if (c == '-')
            c = '_';
    return name;
});

// The expected values are fixed numbers, not computed from local time, so the result must be the
// same in whatever time zone the test runs.
TEST(ReaderDate, IsTheMomentTheDateHeaderNames)
{
    EXPECT_EQ(mime::ReadMessage(OpenedFile(Sample("plain-utf8.eml")).Fd()).date, 1797928200);
    EXPECT_EQ(mime::ReadMessage(OpenedFile(Sample("attachment.eml")).Fd()).date, 1797930000);
}

TEST(ReaderAttachments, NamedDecodedAndReadable)
{
    const mime::MessageSummary summary = mime::ReadMessage(OpenedFile(Sample("attachment.eml")).Fd());
    ASSERT_EQ(summary.attachments.size(), 1u);
    EXPECT_EQ(summary.attachments[0].fileName, "relazione città.pdf"); // RFC 2231
    EXPECT_EQ(summary.attachments[0].contentType, "application/pdf");
    // The size counts decoded bytes: the eight characters of %PDF-1.4 and the line feed make 9.
    EXPECT_EQ(summary.attachments[0].size, 9);
    EXPECT_EQ(AttachmentBytes(Sample("attachment.eml"), 0), "%PDF-1.4\n");
    // Indexes start at 0, so with one attachment index 1 is the first out of range, and it must
    // throw instead of writing an empty file.
    EXPECT_THROW(AttachmentBytes(Sample("attachment.eml"), 1), mailclient::Error);
}

TEST(ReaderAttachments, AForwardedMessageIsAnAttachment)
{
    const mime::MessageSummary summary = mime::ReadMessage(OpenedFile(Sample("forwarded.eml")).Fd());
    ASSERT_EQ(summary.attachments.size(), 1u);
    EXPECT_EQ(summary.attachments[0].contentType, "message/rfc822");
    // The inner message is written out with its own header, which is why its Subject line can be
    // looked for in the bytes.
    const std::string inner = AttachmentBytes(Sample("forwarded.eml"), 0);
    EXPECT_NE(inner.find("Subject: Originale"), std::string::npos) << inner;
    EXPECT_EQ(summary.attachments[0].size, static_cast<std::int64_t>(inner.size()));
}

// Each case: the attachment's encoding and its lines as stored, and the size
// it decodes to (-1: irregular, whatever the decoder makes of it). The line
// end before the closing boundary belongs to the boundary.
struct SizeCase {
    // Used unchanged as the gtest name, so it has to be unique and made of letters, digits and
    // underscores.
    const char* name;
    const char* encoding;
    std::vector<std::string> lines;
    // Ends the header and boundary lines as well as the attachment's own, so a case is LF or CR LF
    // throughout.
    const char* lineEnd;
    std::int64_t size;
};

// Base64 whose padding straddles the 64 KiB the reader takes at a time:
// blank lines first, so that the first '=' is the last byte of the first read.
std::vector<std::string> PaddingAcrossReads()
{
    std::string letters;
    for (int i = 0; i < 11000; ++i)
        letters += "QUJD";
    // 11000 quartets of three bytes and this one of a single byte decode to 33001, the size in the
    // table.
    letters += "QQ==";
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < letters.size(); at += 76)
        lines.push_back(letters.substr(at, 76));
    // 44004 letters fill 579 lines of 76. The first '=' is letter 44002, counting from 0, and the
    // 578 line feeds before it put it at offset 44580.
    const std::size_t first = letters.size() - 2;
    const std::size_t before = first + first / 76; // its offset in LF lines
    // A blank line is one byte with LF ends, so 65535 - 44580 = 20955 of them move the first '='
    // to offset 65535 and the second to 65536, past the 64 KiB mark. With CR LF the sum would not
    // hold.
    lines.insert(lines.begin(), 65535 - before, "");
    return lines;
}

// Lines of 76 letters, as senders write them, with one line changed to say.
std::vector<std::string> LongBase64(int lines, const std::string& changed = "")
{
    std::vector<std::string> text(static_cast<std::size_t>(lines), std::string(19 * 4, 'A'));
    // Puts digits, '+' and '/' in each line, so the long cases cover more of the alphabet than
    // 'A'; the length stays 76, or 57 bytes decoded.
    for (int i = 0; i < lines; ++i)
        text[static_cast<std::size_t>(i)].replace(0, 8, "Zm9v+/09");
    // The changed line goes in the middle, index 100 of 200, with regular lines on both sides of
    // it.
    if (!changed.empty())
        text[static_cast<std::size_t>(lines / 2)] = changed;
    return text;
}

// Sizes can be worked out by hand: QUJD and REU= give 3 + 2 = 5 bytes, and the two 7bit lines of 8
// characters give 8 + 1 + 8 = 17 with LF, 18 with CR LF.
const SizeCase kSizeCases[] = {
    {"base64_lf_no_padding", "base64", {"QUJD", "REVG"}, "\n", 6},
    {"base64_crlf_one_pad", "base64", {"QUJD", "REU="}, "\r\n", 5},
    {"base64_lf_two_pads", "base64", {"QUJDRA=="}, "\n", 4},
    {"base64_crlf_two_pads_spread", "base64", {"QUJD RA \t", "=", " ="}, "\r\n", 4},
    {"base64_empty", "base64", {}, "\n", 0},
    {"base64_padding_across_reads", "base64", PaddingAcrossReads(), "\n", 33001},
    {"base64_long_crlf", "base64", LongBase64(200), "\r\n", 200 * 57},
    {"base64_foreign_character", "base64", {"QUJ*D", "REVG"}, "\n", -1},
    {"base64_long_with_accented_letter", "base64", LongBase64(200, "QUJD\xC3\xA8RE"), "\n", -1},
    {"base64_long_with_at_sign", "base64", LongBase64(200, "QUJD@REVG"), "\r\n", -1},
    {"base64_padding_in_the_middle", "base64", {"QUI=", "QUJD"}, "\n", -1},
    {"base64_incomplete_quartet", "base64", {"QUJDRA"}, "\r\n", -1},
    {"base64_three_pads", "base64", {"QUJDR==="}, "\n", -1},
    {"base64_lone_pad", "base64", {"===="}, "\n", -1},
    {"quoted_printable", "quoted-printable", {"caff=C3=A8 =", "lungo"}, "\r\n", -1},
    {"seven_bit_lf", "7bit", {"riga uno", "riga due"}, "\n", 17},
    {"seven_bit_crlf", "7bit", {"riga uno", "riga due"}, "\r\n", 18},
};

class AttachmentSize : public ::testing::TestWithParam<SizeCase> {
protected:
    void SetUp() override
    {
        // An array, not a pointer to the literal, because mkdtemp writes the name it picks over
        // the six X's, which must come last.
        char pattern[] = "/tmp/dimensioni XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string dir_;
};

// Builds a message of a text part and one attachment, then compares the size in the summary with
// the length of what WriteAttachment produces.
TEST_P(AttachmentSize, IsWhatOpeningItWrites)
{
    const SizeCase& c = GetParam();
    std::string stored;
    for (const std::string& line :
         std::vector<std::string>{"From: a@x.it", "To: b@x.it", "Subject: Prova", "MIME-Version: 1.0",
                                  "Content-Type: multipart/mixed; boundary=\"b\"", "", "--b",
                                  "Content-Type: text/plain", "", "Testo.", "--b",
                                  "Content-Type: application/octet-stream",
                                  "Content-Disposition: attachment; filename=\"dati.bin\"",
                                  std::string("Content-Transfer-Encoding: ") + c.encoding, ""})
        stored += line + c.lineEnd;
    // The empty string that ends the list above has closed the part's header, so these lines are
    // the attachment's body.
    for (const std::string& line : c.lines)
        stored += line + c.lineEnd;
    stored += std::string("--b--") + c.lineEnd;
    const std::string path = dir_ + "/messaggio";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the reader opens the path.
    std::ofstream(path, std::ios::binary) << stored;

    const mime::MessageSummary summary = mime::ReadMessage(OpenedFile(path).Fd());
    ASSERT_EQ(summary.attachments.size(), 1u);
    const std::string written = AttachmentBytes(path, 0);
    EXPECT_EQ(summary.attachments[0].size, static_cast<std::int64_t>(written.size()));
    // Irregular bodies have no size fixed in the table; for them the comparison with the written
    // bytes is the whole check.
    if (c.size >= 0) {
        EXPECT_EQ(summary.attachments[0].size, c.size);
    }
}

INSTANTIATE_TEST_SUITE_P(Encodings, AttachmentSize, ::testing::ValuesIn(kSizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReaderFile, IsReadFromItsStartWhateverTheOffsetAndStaysOpen)
{
    const OpenedFile file(Sample("attachment.eml"));
    ASSERT_GE(file.Fd(), 0);
    // The second round shows that the first left the descriptor usable. Reading from the current
    // offset would find nothing after the seek to the end, and would start inside the header after
    // the seek to 17.
    for (int round = 0; round < 2; ++round) {
        ASSERT_GT(::lseek(file.Fd(), 0, SEEK_END), 0);
        EXPECT_EQ(mime::ReadMessage(file.Fd()).subject, "Relazione");
        ASSERT_GT(::lseek(file.Fd(), 17, SEEK_SET), 0);
        EXPECT_EQ(mime::ReadText(file.Fd(), 1 << 20).text, "In allegato la relazione.\n");
    }
    // fcntl with F_GETFD gives -1 for a closed descriptor and changes nothing on an open one.
    EXPECT_EQ(::fcntl(file.Fd(), F_GETFD) >= 0, true) << "the reader closed the caller's descriptor";
}

// ReadMessage and ReadText report unreadable input in what they return, parsed false or an empty
// text, while writing an attachment reports it by throwing.
TEST(ReaderFailures, AMissingFileIsNoMessage)
{
    EXPECT_FALSE(mime::ReadMessage(-1).parsed);
    EXPECT_EQ(mime::ReadText(-1, 100).text, "");
    EXPECT_FALSE(mime::ReadMessage(OpenedFile(Sample("non-esiste.eml")).Fd()).parsed);
    EXPECT_THROW(AttachmentBytes(Sample("non-esiste.eml"), 0), mailclient::Error);
}

} // namespace
