/*
 * Runs the mail client against a Maildir on disk and checks what saving leaves there. Most tests
 * follow one path: a fixture helper writes a user file, an item takes it as an attachment, Save
 * puts a message under .Drafts, and the test reads that message back raw or parsed. The first test
 * judges the result against a message GMime builds in memory from the same inputs, the last one
 * against Python's email package. Others look at the folder itself: repeated saves, a full disk
 * and old temporary files. The fixture's maildir_ and temp_ paths are shared state, and one test
 * redirects maildir_ before it creates an item.
 */
#include "MaildirFixture.h"

#include <gmime/gmime.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The standard fixes the output of mt19937 for a given seed, so a failure repeats with the same
// bytes on any platform. A distribution object would not give that guarantee. The bytes include
// zeros and values above 0x7F.
std::string Random(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xFF);
    return bytes;
}

// Input for one attachment. The type is used only for the reference message; the streamed message
// has to work it out without being told.
struct Attached {
    std::string name;
    std::string type;
    std::string bytes;
};

// The message as GMime renders it whole in memory, with its own part writer:
// the way messages were built before they were streamed into their file.
std::string InMemoryRendering(const std::string& to, const std::string& subject, const std::string& body,
                              const std::vector<Attached>& attachments)
{
    GMimeMessage* message = g_mime_message_new(TRUE);
    InternetAddress* address = internet_address_mailbox_new(nullptr, to.c_str());
    internet_address_list_add(g_mime_message_get_addresses(message, GMIME_ADDRESS_TYPE_TO), address);
    // Adding the address to the list takes a reference of its own, so the local one is dropped
    // here. The parts, wrappers and streams below follow the same pattern.
    g_object_unref(address);
    g_mime_message_set_subject(message, subject.c_str(), "UTF-8");
    // A fixed id keeps GMime from having to make one. It cannot match the id of a saved message,
    // so the test leaves that header out of its comparison.
    g_mime_message_set_message_id(message, "riferimento@sedi.it");

    auto content = [](const std::string& bytes) {
        // The length is passed explicitly, so zero bytes inside an attachment do not cut it short,
        // and an empty attachment gives an empty stream.
        GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
        GMimeDataWrapper* wrapper = g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT);
        g_object_unref(stream);
        return wrapper;
    };
    GMimePart* text = g_mime_part_new_with_type("text", "plain");
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(text), "charset", "utf-8");
    GMimeDataWrapper* textContent = content(body);
    g_mime_part_set_content(text, textContent);
    g_object_unref(textContent);
    // The best encoding is found by scanning the content, so this has to come after the content is
    // set. The 7-bit constraint matches the SevenBit check made on the saved file.
    g_mime_part_set_content_encoding(text, g_mime_part_get_best_content_encoding(text, GMIME_ENCODING_CONSTRAINT_7BIT));

    GMimeMultipart* mixed = g_mime_multipart_new_with_subtype("mixed");
    g_mime_multipart_add(mixed, GMIME_OBJECT(text));
    g_object_unref(text);
    for (const Attached& a : attachments) {
        // The type must contain a slash: "application/pdf" has it at 11, which gives "application"
        // and "pdf".
        const size_t slash = a.type.find('/');
        GMimePart* part = g_mime_part_new_with_type(a.type.substr(0, slash).c_str(), a.type.substr(slash + 1).c_str());
        g_mime_part_set_filename(part, a.name.c_str());
        GMimeDataWrapper* partContent = content(a.bytes);
        g_mime_part_set_content(part, partContent);
        g_object_unref(partContent);
        g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
        g_mime_multipart_add(mixed, GMIME_OBJECT(part));
        g_object_unref(part);
    }
    g_mime_message_set_mime_part(message, GMIME_OBJECT(mixed));
    g_object_unref(mixed);

    GMimeStream* out = g_mime_stream_mem_new();
    g_mime_object_write_to_stream(GMIME_OBJECT(message), nullptr, out);
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
    // The array belongs to the memory stream, so its bytes are copied out before the stream is
    // released.
    std::string raw(reinterpret_cast<const char*>(array->data), array->len);
    g_object_unref(out);
    g_object_unref(message);
    return raw;
}

using Streaming = MaildirFixture;

// Both messages go through the same parser and are compared by field, since their raw bytes may
// differ in boundaries, ids and folding without meaning anything different.
TEST_F(Streaming, MessageReadsAsGMimeRenderingOfTheSameInputs)
{
    // Sizes around the 256 KiB pieces the writer reads, and the smallest ones.
    const std::vector<Attached> attachments = {
        {"vuoto.pdf", "application/pdf", ""},
        {"uno.bin", "application/octet-stream", "x"},
        {"due.bin", "application/octet-stream", "xy"},
        {"pezzo.zip", "application/zip", Random(256 * 1024, 1)},
        {"pezzo e uno.zip", "application/zip", Random(256 * 1024 + 1, 2)},
        {"grande.pdf", "application/pdf", Random(3 * 256 * 1024 + 57 * 3, 3)},
        {"righe.csv", "text/csv", "a;b\r\n1;2\n3;4\r\n"},
    };
    const std::string subject = "Trasmissione à è";
    const std::string body = "Gentile sede,\nsi trasmette il file.\n";

    auto item = NewItem();
    item->Recipients()->Add("roma@sedi.it");
    item->SetSubject(subject);
    item->SetBody(body);
    for (size_t i = 0; i < attachments.size(); ++i)
        item->Attachments()->Add(UserFile(attachments[i].name, attachments[i].bytes), mailclient::olByValue,
                                 static_cast<int>(i), "");
    item->Save();

    // A missing draft makes at(0) throw, which fails the test instead of reading past an empty
    // list.
    const std::string raw = ReadBytes(FolderPath(".Drafts") + "/cur/" + Files(".Drafts", "cur").at(0));
    // This holds although righe.csv contains CRLF, because its bytes are inside base64. The byte
    // comparison below then shows that its mixed line ends survive.
    EXPECT_EQ(raw.find('\r'), std::string::npos) << "a Maildir file has LF line ends";
    EXPECT_TRUE(SevenBit(raw));
    const ParsedMessage streamed = ParseMessage(raw);
    const ParsedMessage reference = ParseMessage(InMemoryRendering("roma@sedi.it", subject, body, attachments));
    ASSERT_TRUE(streamed.parsed);
    ASSERT_TRUE(reference.parsed);
    EXPECT_EQ(streamed.to, reference.to);
    EXPECT_EQ(streamed.subject, reference.subject);
    EXPECT_EQ(streamed.topType, reference.topType);
    EXPECT_EQ(streamed.bodyType, reference.bodyType);
    EXPECT_EQ(streamed.bodyCharset, reference.bodyCharset);
    EXPECT_EQ(streamed.body, reference.body);
    for (const char* header : {"mime-version", "to", "subject"})
        EXPECT_EQ(streamed.Header(header), reference.Header(header)) << header;
    // The loop indexes both lists, so a differing count has to stop the test here.
    ASSERT_EQ(streamed.attachments.size(), reference.attachments.size());
    for (size_t i = 0; i < attachments.size(); ++i) {
        SCOPED_TRACE(attachments[i].name);
        const ParsedAttachment& s = streamed.attachments[i];
        const ParsedAttachment& r = reference.attachments[i];
        EXPECT_EQ(s.fileName, r.fileName);
        EXPECT_EQ(s.contentType, r.contentType);
        EXPECT_EQ(s.encoding, r.encoding);
        EXPECT_EQ(s.disposition, r.disposition);
        // Comparing inside EXPECT_TRUE keeps hundreds of kilobytes of binary out of the failure
        // output; the sizes are printed instead.
        EXPECT_TRUE(s.bytes == r.bytes) << "size " << s.bytes.size() << ", expected " << r.bytes.size();
        // Checking against the input as well catches an error that both renderings might share.
        // 256 KiB is 3 * 87381 + 1 bytes, so a piece ends in the middle of a base64 group, and
        // encoding pieces separately would put padding inside the data.
        EXPECT_TRUE(s.bytes == attachments[i].bytes);
    }
}

TEST_F(Streaming, SecondSaveReplacesTheFileOfTheFirst)
{
    // Other drafts in the folder stay as they are.
    WriteBytes(FolderPath(".Drafts") + "/cur/1.altro:2,DS", "altra bozza");
    auto item = NewItemTo("roma@sedi.it", "Prima");
    item->Attachments()->Add(UserFile("RM001.pdf", Random(300000, 4)), mailclient::olByValue, 1, "");
    item->Save();
    const std::vector<std::string> first = Files(".Drafts", "cur");
    ASSERT_EQ(first.size(), 2u);
    for (const char* subject : {"Seconda", "Terza"}) {
        item->SetSubject(subject);
        item->Save();
        // Equal lists mean that a later save keeps the file name as well as the count: no second
        // draft appears and none is renamed.
        EXPECT_EQ(Files(".Drafts", "cur"), first);
        EXPECT_TRUE(Files(".Drafts", "new").empty());
        EXPECT_TRUE(Files(".Drafts", "tmp").empty());
    }
    // The listing order is not assumed; the draft under test is whichever name is not the planted
    // one.
    const std::string mine = first[0] == "1.altro:2,DS" ? first[1] : first[0];
    EXPECT_EQ(ParseFile(".Drafts", "cur", mine).subject, "Terza");
    EXPECT_EQ(ReadBytes(FolderPath(".Drafts") + "/cur/1.altro:2,DS"), "altra bozza");
}

TEST_F(Streaming, SaveThatFillsTheFileSystemLeavesNoFileAndFails)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    const std::string small = temp_ + "/piccolo";
    fs::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    // Unmounts on every way out of the test, including a failed ASSERT or an exception. It is
    // declared before the items, so it is destroyed after them, and MNT_DETACH lets the unmount
    // succeed even if something on it is still open.
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{small};
    maildir_ = small + "/Mail dir";
    setenv("MAILDIR", maildir_.c_str(), 1);

    // A first message fits and stays; the second, larger than what is left, fails.
    auto fits = NewItemTo("roma@sedi.it", "Entra");
    // 20000 bytes become about 27000 in base64, well within 256 KiB. The 1 MiB attachment below
    // needs about 1.4 million and cannot fit.
    fits->Attachments()->Add(UserFile("piccolo.pdf", Random(20000, 5)), mailclient::olByValue, 1, "");
    fits->Save();
    const std::vector<std::string> before = StoreFiles();
    ASSERT_EQ(before.size(), 1u);

    auto item = NewItemTo("milano@sedi.it", "Non entra");
    item->Attachments()->Add(UserFile("grande.pdf", Random(1024 * 1024, 6)), mailclient::olByValue, 1, "");
    // A try block is used instead of EXPECT_THROW because the message is checked too: it has to
    // name the folder that could not be written.
    try {
        item->Save();
        ADD_FAILURE() << "Save succeeded on a full file system";
    } catch (const mailclient::Error& error) {
        EXPECT_NE(std::string(error.what()).find(".Drafts"), std::string::npos) << error.what();
    }
    // The failed save must remove its partial file and leave the earlier message alone. The loop
    // below confirms that tmp is empty too.
    EXPECT_EQ(StoreFiles(), before);
    for (const char* sub : {"cur", "new", "tmp"})
        EXPECT_EQ(Files(".Drafts", sub).size(), std::string(sub) == "cur" ? 1u : 0u) << sub;
    // Sending the item that could not be saved has to fail in the same way, again with nothing
    // left behind.
    EXPECT_THROW(item->Send(), mailclient::Error);
    EXPECT_EQ(StoreFiles(), before);
}

TEST_F(Streaming, OpeningTheStoreRemovesTemporaryFilesOlderThan36Hours)
{
    const auto hoursAgo = [](double hours) {
        return std::chrono::system_clock::now() - std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::duration<double, std::ratio<3600>>(hours));
    };
    struct Leftover {
        std::string path;
        double hours;
        bool kept;
    };
    // 37 and 35 hours lie on either side of the limit. The root, .Drafts and .Outbox each have an
    // old file in tmp, while the 100-hour file in cur shows that age alone does not remove a
    // message.
    const std::vector<Leftover> leftovers = {
        {"tmp/vecchio", 37, false},          {"tmp/recente", 35, true},
        {".Drafts/tmp/vecchio", 48, false},  {".Drafts/tmp/appena", 0, true},
        {".Outbox/tmp/vecchio", 100, false}, {".Drafts/cur/vecchio:2,DS", 100, true},
    };
    for (const Leftover& l : leftovers) {
        const std::string path = maildir_ + "/" + l.path;
        WriteBytes(path, "resto");
        const auto when = std::chrono::system_clock::to_time_t(hoursAgo(l.hours));
        const struct timespec times[2] = {{when, 0}, {when, 0}};
        // The times are set after the write, which would otherwise reset the modification time to
        // now.
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    // The returned object is not needed: creating it opens the store, and the cleanup has to be
    // done by the time the call returns.
    mailclient::CreateObject("Outlook.Application");
    for (const Leftover& l : leftovers)
        EXPECT_EQ(fs::exists(maildir_ + "/" + l.path), l.kept) << l.path;
}

TEST_F(Streaming, TextAttachmentsDeclareTheirCharset)
{
    // The check reads the file in 64 KiB pieces: a character across two pieces is still one.
    std::string straddling(64 * 1024 - 1, 'a');
    // The two bytes of "à" land at offsets 65535 and 65536, the last of the first piece and the
    // first of the second.
    straddling += "à fine";
    struct Case {
        const char* name;
        std::string bytes;
        const char* charset; // "" for a type that is not text
    };
    // Valid UTF-8, plain ASCII and empty text count as utf-8, and one invalid sequence makes it
    // windows-1252. That includes a lone lead byte at the very end, and a bad byte at offset
    // 100000, which is in the second piece.
    const std::vector<Case> cases = {
        {"utf8.txt", "città e più\n", "utf-8"},
        {"ascii.txt", "solo ascii\n", "utf-8"},
        {"vuoto.txt", "", "utf-8"},
        {"finestre.txt", "citt\xe0 e pi\xf9\r\n", "windows-1252"},
        {"a cavallo.csv", straddling, "utf-8"},
        {"tronco alla fine.txt", "citt\xc3", "windows-1252"},
        {"rotto lontano.htm", std::string(100000, 'b') + "\xff" + std::string(100000, 'c'), "windows-1252"},
        {"non testo.pdf", "citt\xe0", ""},
    };
    auto item = NewItemTo("roma@sedi.it");
    for (size_t i = 0; i < cases.size(); ++i)
        item->Attachments()->Add(UserFile(cases[i].name, cases[i].bytes), mailclient::olByValue, static_cast<int>(i),
                                 "");
    item->Save();
    const std::string raw = ReadBytes(FolderPath(".Drafts") + "/cur/" + Files(".Drafts", "cur").at(0));
    const ParsedMessage m = ParseMessage(raw);
    ASSERT_EQ(m.attachments.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(m.attachments[i].charset, cases[i].charset);
        // The charset is only a label: the bytes must come back as they were, not converted.
        EXPECT_TRUE(m.attachments.at(i).bytes == cases[i].bytes);
    }
}

TEST_F(Streaming, ControlCharactersInANameBecomeSpacesAndTheFileIsStillRead)
{
    const std::string bytes = Random(5000, 7);
    // The file really has this name on disk, so it must be opened under the original name while
    // only the name in the headers is cleaned.
    const std::string path = UserFile("MI002\nBcc: x@y.it\n\nrelazione\t\r\x01\x7f.pdf", bytes);
    auto item = NewItemTo("milano@sedi.it");
    item->Attachments()->Add(path, mailclient::olByValue, 1, "");
    item->Save();

    const std::string raw = ReadBytes(FolderPath(".Drafts") + "/cur/" + Files(".Drafts", "cur").at(0));
    // A newline copied from the name would start a header line of its own here.
    EXPECT_EQ(raw.find("\nBcc:"), std::string::npos);
    EXPECT_EQ(raw.find('\r'), std::string::npos);
    EXPECT_EQ(raw.find('\x01'), std::string::npos);
    EXPECT_EQ(raw.find('\x7f'), std::string::npos);
    // The part's headers end where its base64 begins.
    const size_t name = raw.find("MI002 Bcc: x@y.it  relazione    .pdf");
    ASSERT_NE(name, std::string::npos) << raw.substr(0, 2000);
    const size_t blank = raw.find("\n\n", name);
    ASSERT_NE(blank, std::string::npos);
    EXPECT_NE(raw.find("Content-Transfer-Encoding: base64", name), std::string::npos);
    EXPECT_LT(raw.find("Content-Transfer-Encoding: base64", name), blank);

    const ParsedMessage m = ParseMessage(raw);
    ASSERT_EQ(m.attachments.size(), 1u);
    EXPECT_EQ(m.attachments[0].fileName, "MI002 Bcc: x@y.it  relazione    .pdf");
    EXPECT_TRUE(m.attachments[0].bytes == bytes);
    EXPECT_FALSE(m.HasHeader("bcc"));
}

TEST_F(Streaming, LongUtf8NamesReadBackWithPythonsEmailPackage)
{
    if (!fs::exists("/usr/bin/python3"))
        GTEST_SKIP() << "no /usr/bin/python3";
    std::vector<std::string> names = {
        "relazione della sede di città di Forlì per l'anno duemilaventisei con allegati è à ù ò ì.pdf",
        "精算書 第二四半期 本社 支店 東京 大阪 名古屋 福岡 札幌 仙台 広島 那覇.pdf",
        "🙂🙃😀😃😄😁😆😅😂🤣😊😇🙂🙃😀😃😄😁😆😅😂🤣😊😇🙂🙃😀😃😄😁.txt",
        "città.pdf",
    };
    // "è" takes two bytes, or six characters when percent-encoded, so prefixes of one to six
    // letters move the points where a long name is split across a whole character. With ".pdf" the
    // longest name is 90 bytes, within the usual limit for file names.
    for (int prefix = 1; prefix <= 6; ++prefix) {
        std::string name(static_cast<size_t>(prefix), 'a');
        for (int i = 0; i < 40; ++i)
            name += "è";
        names.push_back(name + ".pdf");
    }
    for (const std::string& name : names) {
        // The name is also the subject, so the script can compare two separately encoded copies
        // inside one message and needs no list of expected names.
        auto item = NewItemTo("roma@sedi.it", name);
        item->Attachments()->Add(UserFile(name, "dati"), mailclient::olByValue, 1, "");
        item->Save();
    }
    const std::string script = temp_ + "/leggi.py";
    // The default policy decodes headers and records defects. The name is read from both
    // Content-Disposition and Content-Type, and a mismatch is printed through ascii() so that the
    // output does not depend on the locale.
    WriteBytes(script, R"(import email, email.policy, os, sys
folder = sys.argv[1]
for name in sorted(os.listdir(folder)):
    with open(os.path.join(folder, name), 'rb') as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
    for part in message.iter_attachments():
        defects = [type(d).__name__ for h in ('content-type', 'content-disposition') for d in part[h].defects]
        same = message['subject'] == part.get_filename() == part.get_param('name')
        print('ok' if same and not defects else ascii((message['subject'], part.get_filename(), defects)))
)");
    const std::string output = temp_ + "/lette.txt";
    // The quotes keep paths with spaces whole. The attachment names never reach the shell, which
    // matters because one of them contains an apostrophe.
    const std::string command = "/usr/bin/python3 '" + script + "' '" + FolderPath(".Drafts") + "/cur' > '" + output + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::istringstream lines(ReadBytes(output));
    int read = 0;
    for (std::string line; std::getline(lines, line); ++read)
        EXPECT_EQ(line, "ok"); // the name as given, and nothing undecodable
    // Without this count, empty output would pass, since the loop would have nothing to check. Ten
    // names have to give ten lines.
    EXPECT_EQ(read, static_cast<int>(names.size()));
}

} // namespace
