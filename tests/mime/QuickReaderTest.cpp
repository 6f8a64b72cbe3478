/*
 * Holds the quick reading of a message against the full GMime parse, which serves as the
 * reference. CompareReadings takes one file through ReadMessageQuickly, ReadMessageFully,
 * ReadMessage and the stored listing, requires equal summaries from those that answer, and returns
 * whether the quick reader did. It runs over the test data and the fuzz corpus, where at least one
 * quick answer is needed, and over crafted messages, where the table says which ones must be
 * quick. A separate test feeds shortened and altered listings to SummaryFromListing.
 */
#include "platform/mime/QuickReader.h"
#include "platform/mime/Listed.h"

#include "common/OpenedFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Compares field by field, so a failure names the field that differs; a field added to
// MessageSummary goes unchecked until it gets a line here.
void ExpectSame(const mime::MessageSummary& quick, const mime::MessageSummary& full)
{
    EXPECT_EQ(quick.parsed, full.parsed);
    EXPECT_EQ(quick.from, full.from);
    EXPECT_EQ(quick.to, full.to);
    EXPECT_EQ(quick.cc, full.cc);
    EXPECT_EQ(quick.bcc, full.bcc);
    EXPECT_EQ(quick.hasRecipients, full.hasRecipients);
    EXPECT_EQ(quick.toAddresses, full.toAddresses);
    EXPECT_EQ(quick.ccAddresses, full.ccAddresses);
    EXPECT_EQ(quick.bccAddresses, full.bccAddresses);
    EXPECT_EQ(quick.subject, full.subject);
    EXPECT_EQ(quick.refusal, full.refusal);
    EXPECT_EQ(quick.date, full.date);
    // Fatal, because the loop below indexes both lists by the length of the full one. It leaves
    // this function only; the caller carries on.
    ASSERT_EQ(quick.attachments.size(), full.attachments.size());
    for (std::size_t i = 0; i < full.attachments.size(); ++i) {
        SCOPED_TRACE("attachment " + std::to_string(i));
        EXPECT_EQ(quick.attachments[i].fileName, full.attachments[i].fileName);
        EXPECT_EQ(quick.attachments[i].contentType, full.attachments[i].contentType);
        EXPECT_EQ(quick.attachments[i].size, full.attachments[i].size);
    }
}

// The list's reading of the file, and whether it came without the full parse.
bool CompareReadings(const std::string& path)
{
    // One descriptor serves the four readings in turn, so none of them may depend on the offset
    // the one before left behind.
    const OpenedFile file(path);
    // Not an ASSERT, since those need a function returning void and this one returns bool.
    EXPECT_GE(file.Fd(), 0) << path;
    const std::optional<mime::MessageSummary> quick = mime::ReadMessageQuickly(file.Fd());
    const mime::MessageSummary full = mime::ReadMessageFully(file.Fd());
    // No quick answer is no failure here: the reader may decline, but what it does return must
    // match the full parse. Whether declining was right is for the caller to judge.
    if (quick)
        ExpectSame(*quick, full);
    // Must equal the full parse in either case, whether or not the quick reader answered.
    const mime::MessageSummary shown = mime::ReadMessage(file.Fd());
    ExpectSame(shown, full);
    // What the store notes as it places a message says the same.
    const std::string listing = mime::ListingOf(file.Fd());
    // An empty listing stands for a message that did not parse, so the two have to go together in
    // both directions.
    EXPECT_EQ(listing.empty(), !shown.parsed);
    // The condition is the part after the semicolon: noted is read from the listing first, then
    // looked at only if the listing was not empty.
    if (const std::optional<mime::MessageSummary> noted = mime::SummaryFromListing(listing); !listing.empty()) {
        EXPECT_TRUE(noted.has_value());
        if (noted)
            ExpectSame(*noted, shown);
    }
    return quick.has_value();
}

TEST(QuickReader, AgreesWithGMimeOnEveryMessageOfTheTestDataAndTheFuzzCorpus)
{
    int quick = 0, all = 0;
    for (const fs::path& folder : {fs::path(TEST_DATA_DIR), fs::path(TEST_DATA_DIR) / "../../fuzz/corpus/message_reader"}) {
        // Stops with the folder's name in the message; iterating over a missing folder would throw
        // instead.
        ASSERT_TRUE(fs::is_directory(folder)) << folder;
        for (const auto& entry : fs::directory_iterator(folder)) {
            SCOPED_TRACE(entry.path().string());
            ++all;
            // The bool adds 0 or 1, so quick counts the messages read without the full parse.
            quick += CompareReadings(entry.path().string());
        }
    }
    // Without this check a quick reader that declined everything would pass, since CompareReadings
    // would have no quick summary to compare.
    EXPECT_GT(quick, 0) << "no message of " << all << " was read the quick way";
}

TEST(Listing, BytesThatAreNoListingReadAsNone)
{
    std::string listing;
    // The order of a directory is not fixed, so this takes the first file whose listing is longer
    // than 40 bytes, enough to make the four cuts below differ. If none is, the last one tried
    // remains and the ASSERT fails.
    for (const auto& entry : fs::directory_iterator(fs::path(TEST_DATA_DIR)))
        if (listing = mime::ListingOf(OpenedFile(entry.path().string()).Fd()); listing.size() > 40)
            break;
    ASSERT_GT(listing.size(), 40u);
    // The longest cut lacks a single byte, so even a listing that is almost whole must be refused,
    // not read as a summary with something missing.
    for (std::size_t cut : {std::size_t(0), std::size_t(1), listing.size() / 2, listing.size() - 1})
        EXPECT_FALSE(mime::SummaryFromListing(listing.substr(0, cut)).has_value()) << cut;
    // A changed byte anywhere: none, or a summary; never a crash.
    for (std::size_t at = 0; at < listing.size(); ++at) {
        std::string changed = listing;
        // XOR with a value other than zero changes the byte whatever it was, so no round tests the
        // original listing by accident.
        changed[at] = static_cast<char>(changed[at] ^ 0x5a);
        // The result is dropped because either outcome is fine; some changes, such as a letter
        // inside a subject, may still leave a readable listing.
        mime::SummaryFromListing(changed);
    }
}

// Gives each test a directory of its own, so test processes running side by side do not overwrite
// one another's message file.
class Crafted : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/lettura XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string dir_;
};

// Wraps parts in a fixed header and a preamble. The boundary parameter is pasted as given, so the
// caller decides on quotes, and parts must bring their own --b delimiters, the closing one
// included.
std::string Multipart(const std::string& boundaryParameter, const std::string& parts, const std::string& eol = "\n")
{
    std::string text = "From: a@x.it" + eol + "To: Sede <b@x.it>, c@x.it" + eol + "Subject: =?UTF-8?Q?Citt=C3=A0?=" + eol
        + "Date: Mon, 21 Dec 2026 10:00:00 +0100" + eol + "MIME-Version: 1.0" + eol
        + "Content-Type: multipart/mixed; boundary=" + boundaryParameter + eol + eol + "preambolo" + eol;
    // Parts are written with plain \n and converted here: with CR LF ends, "--b\n" becomes
    // "--b\r\n". A part that already held \r\n would end up with \r\r\n.
    for (char c : parts)
        text += c == '\n' ? eol : std::string(1, c);
    return text;
}

// Each of these two constants starts with its delimiter and ends with a line end, so they can be
// joined in sequence before a closing --b--.
const std::string kText = "--b\nContent-Type: text/plain; charset=utf-8\n\nTesto.\n";
// The body is 16 base64 letters over two lines, 12 bytes decoded. The delimiter line is the first
// 4 characters, which the case with text after a delimiter cuts off with substr(4) to put in its
// own.
const std::string kPdf = "--b\nContent-Type: application/pdf; name=\"r.pdf\"\nContent-Disposition: attachment; filename=\"r.pdf\"\n"
                         "Content-Transfer-Encoding: base64\n\nJVBERi0xLjQK\nAAEC\n";

TEST_F(Crafted, QuickWhereItKnowsForSureAndTheFullParseElse)
{
    struct Case {
        const char* name;
        std::string message;
        // True if the quick reader must answer, false if it must leave the message to the full
        // parse; false does not mean the message is unreadable.
        bool quick;
    };
    // Some literals are split after a hex escape, as in "\xa8" "f", because the escape would
    // otherwise take the f as a further hex digit.
    const Case cases[] = {
        {"text and a base64 attachment", Multipart("\"b\"", kText + kPdf + "--b--\nepilogo\n"), true},
        {"the same with CR LF", Multipart("b", kText + kPdf + "--b--\n", "\r\n"), true},
        {"padding at the end", Multipart("b", kText + "--b\nContent-Disposition: attachment; filename=x\n"
                                                   "Content-Transfer-Encoding: base64\n\nYWI=\n--b--\n"), true},
        {"RFC 2231 name", Multipart("b", kText + "--b\nContent-Type: application/pdf\nContent-Disposition: attachment;\n"
                                                 " filename*=UTF-8''Citt%C3%A0.pdf\nContent-Transfer-Encoding: base64\n\nYWJj\n--b--\n"),
         true},
        {"a name in the type only", Multipart("b", kText + "--b\nContent-Type: application/pdf; name=\"solo nome.pdf\"\n"
                                                         "Content-Transfer-Encoding: BASE64\n\nYWJj\n--b--\n"), true},
        // without a type a part is text/plain
        {"an attachment without a type", Multipart("b", kText + "--b\nContent-Disposition: attachment\n"
                                                                "Content-Transfer-Encoding: base64\n\nYWJj\n--b--\n"), true},
        {"an inline part with a name", Multipart("b", kText + "--b\nContent-Type: image/png\nContent-Disposition: inline;\n"
                                                              "\tfilename=\"logo.png\"\nContent-Transfer-Encoding: base64\n\nYWJj\n--b--\n"),
         true},
        // GMime reads such bytes as Latin-1 and the list shows them as it does
        {"8-bit bytes in a part's header", Multipart("b", kText + "--b\nContent-Type: application/pd\xa8" "f; name=\"r\xe8.pdf\"\n"
                                                              "Content-Transfer-Encoding: base64\n\nYWJj\n--b--\n"), true},
        {"a message of one attached part", "From: a@x.it\nContent-Type: application/pdf; name=a.pdf\n"
                                           "Content-Transfer-Encoding: base64\n\nYWJj\n", true},
        {"plain text", "From: a@x.it\nSubject: x\n\nTesto.\n--b\n", true},
        // a field given twice, or 8-bit bytes, and GMime's message reads the header
        {"two To fields", "From: a@x.it\nTo: b@x.it\nTo: Sede <c@x.it>, d@x.it\nSubject: x\n\nTesto.\n", true},
        {"an 8-bit subject", "From: a@x.it\nSubject: citt\xe0 \xc3\xa0\n\nTesto.\n", true},
        {"a folded display name, CR LF and an encoded refusal",
         "From: \"Rossi,\r\n Mario\" <a@x.it>\r\nTo: (commento) b@x.it\r\nX-Posta-Rifiuto: =?UTF-8?Q?rifiutato_citt=C3=A0?=\r\n"
         "  altro\r\nDate:   Mon, 21 Dec 2026 10:00:00 +0100  \r\n\r\nTesto.\r\n",
         true},
        // what it leaves to GMime
        {"a character outside base64", Multipart("b", kText + "--b\nContent-Disposition: attachment; filename=x\n"
                                                          "Content-Transfer-Encoding: base64\n\nYW*J\n--b--\n"), false},
        {"quoted-printable attachment", Multipart("b", kText + "--b\nContent-Disposition: attachment; filename=x\n"
                                                           "Content-Transfer-Encoding: quoted-printable\n\na=3Db\n--b--\n"), false},
        {"text after a delimiter", Multipart("b", kText + "--b  \n" + kPdf.substr(4) + "--b--\n"), false},
        {"no closing delimiter", Multipart("b", kText + kPdf), false},
        {"a nested multipart", Multipart("b", "--b\nContent-Type: multipart/alternative; boundary=c\n\n--c\n\nx\n--c--\n" + kPdf
                                                  + "--b--\n"), false},
        {"an attached message", Multipart("b", kText + "--b\nContent-Type: message/rfc822\n\nSubject: dentro\n\nx\n--b--\n"), false},
        {"a part header line that is no field", Multipart("b", kText + "--b\nContent-Type: text/plain\nnon un campo\n\nx\n--b--\n"),
         false},
        {"a part's type given twice", Multipart("b", kText + "--b\nContent-Type: text/plain\nContent-Type: application/pdf; name=a\n"
                                                             "Content-Transfer-Encoding: base64\n\nYWJj\n--b--\n"), false},
        // a digest's parts default to message/rfc822
        {"a digest", "From: a@x.it\nContent-Type: multipart/digest; boundary=b\n\n--b\n\nSubject: uno\n\nx\n--b--\n", false},
        {"a top header line that is no field", "From: a@x.it\nnon un campo\nSubject: x\n\nTesto.\n", false},
        {"a delimiter after the close", Multipart("b", kText + "--b--\n" + kPdf), false},
        {"an mbox From line", "From a@x.it Mon Dec 21 10:00:00 2026\nSubject: x\n\nTesto.\n", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_ + "/messaggio";
        // The cases share one path, so each write truncates the file, and the temporary stream is
        // closed by the end of the statement, before the file is read.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.message;
        // Checked both ways: a message expected to go to the full parse fails the test if the
        // quick reader starts to answer it, even correctly. Widening what is read quickly
        // therefore means changing the flag in the table.
        EXPECT_EQ(CompareReadings(path), c.quick);
    }
}

} // namespace
