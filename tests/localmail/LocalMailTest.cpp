#include "MaildirFixture.h"

#include <glib.h>

#include <random>

#include <unistd.h>

namespace {

using Compose = MaildirFixture;

TEST_F(Compose, AccentedSubjectAndBodySurviveIn7BitMessage)
{
    WriteSettings("[mailclient]\nfrom = Ufficio Centrale <centrale@sedi.it>\n");
    auto item = NewItem();
    item->Recipients()->Add("Sede di Roma <roma@sedi.it>");
    item->SetSubject("Trasmissione à è ì");
    // The body goes in with CRLF line ends, and the parsed message is expected to give it back
    // with plain LF.
    item->SetBody("Gentile sede,\r\nsi trasmette il file però è già qui.\r\n\r\nSaluti\r\n");
    item->Save();

    const std::vector<std::string> drafts = Files(".Drafts", "cur");
    ASSERT_EQ(drafts.size(), 1u);
    // The raw bytes are needed besides the parsed message, because parsing undoes the encoding
    // that the 7-bit check is about.
    const std::string raw = ReadBytes(FolderPath(".Drafts") + "/cur/" + drafts[0]);
    EXPECT_TRUE(SevenBit(raw)) << "headers and body must be encoded for transport";
    const ParsedMessage m = ParseMessage(raw);
    ASSERT_TRUE(m.parsed);
    EXPECT_EQ(m.subject, "Trasmissione à è ì");
    EXPECT_EQ(m.topType, "text/plain");
    EXPECT_EQ(m.bodyCharset, "utf-8");
    EXPECT_EQ(m.body, "Gentile sede,\nsi trasmette il file però è già qui.\n\nSaluti\n");
    ASSERT_EQ(m.to.size(), 1u);
    EXPECT_EQ(m.to[0], std::make_pair(std::string("Sede di Roma"), std::string("roma@sedi.it")));
    EXPECT_EQ(m.from, "centrale@sedi.it");
    EXPECT_EQ(m.Header("mime-version"), "1.0");
    EXPECT_FALSE(m.Header("date").empty());
    EXPECT_FALSE(m.Header("message-id").empty());
    EXPECT_TRUE(m.attachments.empty());
}

TEST_F(Compose, NoFromHeaderWithoutSettings)
{
    // With no sender in the settings the message is still saved; it only lacks a From header.
    NewItemTo("roma@sedi.it")->Save();
    const ParsedMessage m = OnlyMessage(".Drafts", "cur");
    EXPECT_FALSE(m.HasHeader("from"));
    EXPECT_FALSE(m.Header("message-id").empty());
}

TEST_F(Compose, LineBreaksInSubjectCannotAddHeaders)
{
    // If the line break were copied into the header, the text after it would become a Bcc header
    // of its own. The subject must stay on one line and still keep its beginning.
    NewItemTo("roma@sedi.it", "Avviso\r\nBcc: spia@altrove.it")->Save();
    const ParsedMessage m = OnlyMessage(".Drafts", "cur");
    EXPECT_FALSE(m.HasHeader("bcc"));
    EXPECT_EQ(m.subject.find('\n'), std::string::npos);
    EXPECT_NE(m.subject.find("Avviso"), std::string::npos);
}

// Each byte at an index divisible by 7 is zero, so Binary(10, 2) has zeros at 0 and 7. Code that
// took the content for a NUL-terminated string would cut it short. The fixed seed makes the rest
// the same on each run.
std::string Binary(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i % 7 == 0 ? 0 : random() & 0xFF);
    return bytes;
}

TEST_F(Compose, AttachmentsAreByteExactNamedByBaseNameAndTyped)
{
    // Holds each possible byte value once, so no single value can be altered without the
    // comparison noticing.
    std::string everyByte;
    for (int i = 0; i < 256; ++i)
        everyByte += static_cast<char>(i);
    struct Case {
        std::string name;
        std::string bytes;
        std::string type;
    };
    // The type follows the extension whatever its case, as TABELLA.XLSX shows. A name without an
    // extension falls back to application/octet-stream, and an empty file is still typed by its
    // name.
    const std::vector<Case> cases = {
        {"dati.bin", everyByte + std::string(5, '\0') + everyByte, "application/octet-stream"},
        {"archivio grande.zip", Binary(5 * 1024 * 1024, 7), "application/zip"},
        {"nome con spazi.pdf", "%PDF-1.4\n\0\0binario", "application/pdf"},
        {"fattura à è.txt", "riga à\r\nriga è\n", "text/plain"},
        {"TABELLA.XLSX", Binary(3000, 1), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"lettera.docx", Binary(10, 2), "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"foto.jpg", Binary(100, 3), "image/jpeg"},
        {"elenco.csv", "a;b\r\n1;2\r\n", "text/csv"},
        {"senza estensione", "x", "application/octet-stream"},
        {"vuoto.pdf", "", "application/pdf"},
    };
    auto item = NewItemTo("roma@sedi.it");
    auto attachments = item->Attachments();
    int position = 0;
    for (const Case& c : cases) {
        const std::string path = UserFile(c.name, c.bytes);
        // the display name is the full path, as the routine with many files gives it
        attachments->Add(path, mailclient::olByValue, position++, path);
    }
    item->Save();

    const std::vector<std::string> drafts = Files(".Drafts", "cur");
    ASSERT_EQ(drafts.size(), 1u);
    const std::string raw = ReadBytes(FolderPath(".Drafts") + "/cur/" + drafts[0]);
    // The full path was passed as display name, so it would show up here if it were copied into a
    // header instead of being cut down to the base name.
    EXPECT_EQ(raw.find(temp_), std::string::npos) << "a local path leaked into the message";
    EXPECT_EQ(raw.find("allegati/"), std::string::npos) << "a local path leaked into the message";
    EXPECT_TRUE(SevenBit(raw));

    const ParsedMessage m = ParseMessage(raw);
    EXPECT_EQ(m.topType, "multipart/mixed");
    EXPECT_EQ(m.bodyType, "text/plain");
    EXPECT_EQ(m.body, "Testo di prova.\n");
    // The attachments are compared by index below, so the number must match first; their order
    // must be the one in which they were added.
    ASSERT_EQ(m.attachments.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const ParsedAttachment& a = m.attachments[i];
        EXPECT_EQ(a.fileName, cases[i].name);
        EXPECT_EQ(a.contentType, cases[i].type);
        EXPECT_EQ(a.encoding, "base64");
        EXPECT_EQ(a.disposition, "attachment");
        // Compared inside EXPECT_TRUE and reported by size, because EXPECT_EQ would print
        // megabytes of binary data on a failure.
        EXPECT_TRUE(a.bytes == cases[i].bytes) << "size " << a.bytes.size() << ", expected " << cases[i].bytes.size();
    }
}

TEST_F(Compose, MessageCarriesTheFileThatWasAdded)
{
    // The file opened by Add is the one read when the message is written:
    // replaced by another file or removed afterwards, it still gives its bytes.
    const std::string path = UserFile("RM001.pdf", "prima");
    auto item = NewItemTo("roma@sedi.it");
    item->Attachments()->Add(path, mailclient::olByValue, 1, "");
    // The new content is written under another name and renamed over the path. Writing into the
    // old file would change the very file that Add had opened; a rename only puts a different file
    // behind the name.
    WriteBytes(path + ".nuovo", "un altro file, più lungo");
    fs::rename(path + ".nuovo", path);
    item->Save();
    fs::remove(path);
    item->SetSubject("Di nuovo");
    // The second Save has to read the opened file again from its start, although the first Save
    // has already read it through and its name is gone.
    item->Save();

    const ParsedMessage m = OnlyMessage(".Drafts", "cur");
    EXPECT_EQ(m.subject, "Di nuovo");
    ASSERT_EQ(m.attachments.size(), 1u);
    EXPECT_EQ(m.attachments[0].bytes, "prima");
}

TEST_F(Compose, ImportanceHeadersOnlyWhenWritten)
{
    // A null header or priority means that the header must be absent from the message, not merely
    // empty.
    struct Case {
        const char* name;
        int importance; // -1: never written
        const char* header;
        const char* priority;
    };
    // Normal importance set explicitly gives the same message as importance that was never set:
    // neither header is written.
    const Case cases[] = {
        {"not written", -1, nullptr, nullptr},
        {"normal", 1, nullptr, nullptr},
        {"high", mailclient::olImportanceHigh, "high", "1"},
        {"low", 0, "low", "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = NewItemTo("roma@sedi.it", c.name);
        if (c.importance >= 0)
            item->SetImportance(c.importance);
        item->Save();
        ParsedMessage m;
        // Drafts of the earlier rounds are still in the folder, so the one of this round is found
        // by its subject, which is the case's name.
        for (const std::string& name : Files(".Drafts", "cur"))
            if (ParsedMessage candidate = ParseFile(".Drafts", "cur", name); candidate.subject == c.name)
                m = candidate;
        ASSERT_TRUE(m.parsed);
        EXPECT_EQ(m.HasHeader("importance"), c.header != nullptr);
        EXPECT_EQ(m.HasHeader("x-priority"), c.priority != nullptr);
        if (c.header) {
            EXPECT_EQ(Lower(m.Header("importance")), c.header);
        }
        if (c.priority) {
            EXPECT_EQ(m.Header("x-priority"), c.priority);
        }
    }
    // The values accepted above are 0, 1 and olImportanceHigh; anything beyond them has to be
    // refused.
    EXPECT_THROW(NewItem()->SetImportance(3), mailclient::Error);
}

using Store = MaildirFixture;

TEST_F(Store, SaveKeepsOneDraftWithFlagsDS)
{
    auto item = NewItemTo("roma@sedi.it", "Primo");
    item->Save();
    const std::vector<std::string> first = Files(".Drafts", "cur");
    ASSERT_EQ(first.size(), 1u);
    // In a Maildir file name, D marks a draft and S a message already seen.
    EXPECT_TRUE(first[0].ends_with(":2,DS")) << first[0];

    item->SetSubject("Secondo");
    item->Save();
    // The same file name as before shows that the second Save replaced the draft instead of adding
    // a new one and removing the old.
    EXPECT_EQ(Files(".Drafts", "cur"), first);
    EXPECT_EQ(OnlyMessage(".Drafts", "cur").subject, "Secondo");
    EXPECT_TRUE(Files(".Drafts", "new").empty());
    EXPECT_TRUE(Files(".Drafts", "tmp").empty());

    // Maildir++: the root is a maildir, the folder one too with its marker.
    for (const char* sub : {"cur", "new", "tmp"}) {
        EXPECT_TRUE(fs::is_directory(FolderPath("") + "/" + sub)) << sub;
        EXPECT_TRUE(fs::is_directory(FolderPath(".Drafts") + "/" + sub)) << sub;
    }
    EXPECT_TRUE(fs::is_regular_file(FolderPath(".Drafts") + "/maildirfolder"));
    EXPECT_EQ(fs::file_size(FolderPath(".Drafts") + "/maildirfolder"), 0u);
    EXPECT_FALSE(fs::exists(FolderPath("") + "/maildirfolder"));
}

TEST_F(Store, SaveAfterReaderChangedFlagsStillKeepsOneDraft)
{
    auto item = NewItemTo("roma@sedi.it");
    item->Save();
    const std::string name = Files(".Drafts", "cur").at(0);
    // The part before the colon identifies the message and stays the same when a mail reader
    // changes the flags after it.
    const std::string unique = name.substr(0, name.find(':'));
    // Plays a mail reader that adds the R flag. The item still knows the file under its old name,
    // so it has to find it again by the unique part.
    fs::rename(FolderPath(".Drafts") + "/cur/" + name, FolderPath(".Drafts") + "/cur/" + unique + ":2,DRS");
    item->Save();
    // After the Save the name with the flags DS is back, and the renamed file does not remain
    // beside it as a second draft.
    EXPECT_EQ(Files(".Drafts", "cur"), std::vector<std::string>{name});
    item->Send();
    EXPECT_TRUE(Files(".Drafts", "cur").empty());
    EXPECT_EQ(Files(".Outbox", "new"), std::vector<std::string>{unique});
}

TEST_F(Store, SendMovesTheDraftIntoOutboxNew)
{
    auto item = NewItemTo("roma@sedi.it", "Da inviare");
    item->Save();
    const std::string draft = Files(".Drafts", "cur").at(0);
    item->Send();

    // The listing covers the whole store, so this shows a move and not a copy. The file keeps its
    // unique name but loses the flags, so a name such as x:2,DS arrives in new as x.
    EXPECT_EQ(StoreFiles(), std::vector<std::string>{".Outbox/new/" + draft.substr(0, draft.find(':'))});
    EXPECT_EQ(OnlyMessage(".Outbox", "new").subject, "Da inviare");
    EXPECT_TRUE(fs::is_regular_file(FolderPath(".Outbox") + "/maildirfolder"));
    for (const char* sub : {"cur", "tmp"})
        EXPECT_TRUE(fs::is_directory(FolderPath(".Outbox") + "/" + sub)) << sub;

    // a sent item is gone from the client's hands
    EXPECT_THROW(item->SetSubject("Ancora"), mailclient::Error);
    EXPECT_THROW(item->Send(), mailclient::Error);
    // The refused calls must not have touched the message already in the Outbox.
    EXPECT_EQ(StoreFiles().size(), 1u);
}

TEST_F(Store, SendSubmitsWhatTheItemHoldsNow)
{
    auto item = NewItemTo("roma@sedi.it", "Salvato");
    item->Save();
    // The change is made without another Save, so the draft on disk is out of date when Send is
    // called. Moving that file as it stands would send the old subject.
    item->SetSubject("Cambiato dopo il salvataggio");
    item->Send();
    EXPECT_TRUE(Files(".Drafts", "cur").empty());
    EXPECT_EQ(OnlyMessage(".Outbox", "new").subject, "Cambiato dopo il salvataggio");

    // An item that was never saved can be sent directly, and no draft may be left over from it.
    auto unsaved = NewItemTo("milano@sedi.it", "Mai salvato");
    unsaved->Send();
    EXPECT_TRUE(Files(".Drafts", "cur").empty());
    EXPECT_EQ(Files(".Outbox", "new").size(), 2u);
}

TEST_F(Store, SendWithoutRecipientsKeepsTheDraft)
{
    auto item = NewItem();
    item->SetSubject("Senza destinatari");
    item->Save();
    EXPECT_THROW(item->Send(), mailclient::Error);
    EXPECT_EQ(Files(".Drafts", "cur").size(), 1u);
    // The Outbox folder does not even exist, so the missing recipients are noticed before the
    // store prepares anything for sending.
    EXPECT_FALSE(fs::exists(FolderPath(".Outbox")));
}

TEST_F(Store, FailedSaveLeavesNoFile)
{
    struct Case {
        const char* name;
        const char* blocker; // a plain file where the store needs a folder
        const char* settings;
    };
    // The first three cases block a folder that the store needs; the others break the settings,
    // which a Save reads for the sender.
    const Case cases[] = {
        {"Drafts is a file", ".Drafts", ""},
        {"Drafts tmp is a file", ".Drafts/tmp", ""},
        {"Drafts cur is a file", ".Drafts/cur", ""},
        {"bad sender in settings", nullptr, "from = pippo\n"},
        {"broken settings file", nullptr, "[mailclient\nfrom = a@b.it\n"},
        {"bad key that is not UTF-8", nullptr, "from = a@b.it\nsen\xff]\xfe = x\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // Each round starts from an empty store, so the listing at its end shows only what this
        // round left behind.
        fs::remove_all(maildir_, ignored);
        fs::create_directories(maildir_);
        if (c.blocker)
            WriteBytes(maildir_ + "/" + c.blocker, "");
        WriteSettings(c.settings);
        auto item = NewItemTo("roma@sedi.it");
        item->Attachments()->Add(UserFile("RM001.pdf", "pdf"), mailclient::olByValue, 1, "");
        try {
            item->Save();
            // Only records the failure and goes on, so that the files left in the store are still
            // checked in this round.
            ADD_FAILURE() << "Save succeeded";
        } catch (const mailclient::Error& error) {
            EXPECT_STRNE(error.what(), "");
            // The last case has the bytes FF and FE in its key. An error that quotes the key
            // unchanged would not be valid UTF-8 and could not be shown as text.
            EXPECT_TRUE(g_utf8_validate(error.what(), -1, nullptr)) << error.what();
        }
        std::vector<std::string> left = StoreFiles();
        if (c.blocker)
            EXPECT_EQ(left, std::vector<std::string>{c.blocker});
        else
            EXPECT_TRUE(left.empty());
    }
}

TEST_F(Store, FailedRewriteLeavesNoTemporaryFileAndKeepsNoHalfMessage)
{
    auto item = NewItemTo("roma@sedi.it");
    item->Save();
    const std::string name = Files(".Drafts", "cur").at(0);
    // the draft's place is taken by a folder that rename cannot replace
    const std::string draft = FolderPath(".Drafts") + "/cur/" + name;
    fs::remove(draft);
    // The file inside matters: rename cannot put a file over a folder, and this file would show if
    // the failed Save had cleared the folder away.
    WriteBytes(draft + "/occupato", "");
    item->SetSubject("Riscritto");
    EXPECT_THROW(item->Save(), mailclient::Error);
    // The new message has to be written out before the rename can fail, so the failing Save must
    // clean up its temporary file itself.
    EXPECT_TRUE(Files(".Drafts", "tmp").empty());
    EXPECT_EQ(StoreFiles(), std::vector<std::string>{".Drafts/cur/" + name + "/occupato"});
}

TEST_F(Store, FailedSendLeavesTheMessageSavedButUnsent)
{
    auto item = NewItemTo("roma@sedi.it");
    item->Save();
    const std::vector<std::string> draft = Files(".Drafts", "cur");
    // A plain file stands where the Outbox folder should be, so Send fails on the way there and
    // the draft must keep its name and place.
    WriteBytes(FolderPath(".Outbox"), "");
    EXPECT_THROW(item->Send(), mailclient::Error);
    EXPECT_EQ(Files(".Drafts", "cur"), draft);
    EXPECT_EQ(StoreFiles(), (std::vector<std::string>{".Drafts/cur/" + draft.at(0), ".Outbox"}));
}

TEST_F(Store, DefaultFoldersAndTheirNumbers)
{
    auto space = mailclient::CreateObject("Outlook.Application")->GetNamespace("MAPI");
    // The empty name stands for the root of the store, which is itself the folder with number 6.
    const std::pair<int, const char*> folders[] = {{6, ""}, {16, ".Drafts"}, {4, ".Outbox"}, {5, ".Sent"}};
    for (const auto& [number, folder] : folders) {
        SCOPED_TRACE(number);
        ASSERT_NE(space->GetDefaultFolder(number), nullptr);
        for (const char* sub : {"cur", "new", "tmp"})
            EXPECT_TRUE(fs::is_directory(FolderPath(folder) + "/" + sub)) << sub;
        // The marker file is expected in each subfolder but not in the root, so the comparison
        // turns on whether the folder's name is empty.
        EXPECT_EQ(fs::exists(FolderPath(folder) + "/maildirfolder"), *folder != '\0');
    }
    // Numbers just beside the valid ones are included, such as 3, 7, 15 and 17, so a range check
    // in place of an exact one would be caught.
    for (int number : {-1, 0, 1, 3, 7, 15, 17, 9999}) {
        SCOPED_TRACE(number);
        EXPECT_THROW(space->GetDefaultFolder(number), mailclient::Error);
    }
}

TEST_F(Store, OnlyTheMapiNamespaceAndMailItems)
{
    auto application = mailclient::CreateObject("Outlook.Application");
    // The name must match exactly: lower case or one trailing space is enough for a refusal.
    for (const char* name : {"", "mapi", "MAPI ", "IMAP"})
        EXPECT_THROW(application->GetNamespace(name), mailclient::Error) << name;
    for (int type : {1, 2, 6, -1})
        EXPECT_THROW(application->CreateItem(type), mailclient::Error) << type;
}

TEST_F(Store, StoreRootFollowsMaildirThenHome)
{
    EXPECT_EQ(localmail::StoreRoot(), maildir_);
    const char* home = getenv("HOME");
    // Copied into a string because setenv may invalidate what getenv returned. Later on, the
    // pointer is only compared with null.
    const std::string savedHome = home ? home : "";
    // A MAILDIR that is set but empty must be treated like one that is not set, with the store
    // then in Maildir under HOME.
    for (const char* maildir : {"", static_cast<const char*>(nullptr)}) {
        if (maildir)
            setenv("MAILDIR", maildir, 1);
        else
            unsetenv("MAILDIR");
        setenv("HOME", temp_.c_str(), 1);
        EXPECT_EQ(localmail::StoreRoot(), temp_ + "/Maildir");
    }
    // Distinguishes a HOME that was unset from one that was empty, so the process gets back what
    // it had.
    if (home)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
}

// The input is a std::string because one of the cases holds a NUL, at which a plain C string would
// end.
struct AddressCase {
    const char* name;
    std::string input;
    bool accepted;
    std::string address;     // when accepted
    std::string displayName; // when accepted
};

// GoogleTest finds this function through the type of its argument and uses it to show the
// parameter; otherwise it would print the raw bytes of the struct.
void PrintTo(const AddressCase& c, std::ostream* out)
{
    *out << c.name;
}

// MaildirFixture already is a GoogleTest fixture, so only the parameter interface is added.
// TestWithParam would bring in a second Test base class.
class Address : public MaildirFixture, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(Address, AcceptsExactlyOneMailbox)
{
    const AddressCase& c = GetParam();
    {
        // The item lives only within this block, so the draft read afterwards has to have survived
        // the end of the object that saved it.
        auto item = NewItem();
        if (!c.accepted) {
            try {
                item->Recipients()->Add(c.input);
                FAIL() << "accepted";
            } catch (const mailclient::Error& error) {
                EXPECT_STRNE(error.what(), "");
            }
            // the caller gives up: the item is dropped unsaved
            item.reset();
            // A refused recipient must not leave a draft behind when the item is dropped without a
            // Save.
            EXPECT_TRUE(StoreFiles().empty());
            return;
        }
        item->Recipients()->Add(c.input);
        item->Save();
    }
    const ParsedMessage m = OnlyMessage(".Drafts", "cur");
    ASSERT_EQ(m.to.size(), 1u);
    EXPECT_EQ(m.to[0].second, c.address);
    EXPECT_EQ(m.to[0].first, c.displayName);
}

const AddressCase addressCases[] = {
    {"empty", "", false, "", ""},
    {"only_spaces", "    ", false, "", ""},
    {"no_at", "pippo", false, "", ""},
    {"no_local_part", "@sedi.it", false, "", ""},
    {"no_domain", "roma@", false, "", ""},
    {"comma_list", "a@b.it, c@d.it", false, "", ""},
    {"semicolon_list", "a@b.it;c@d.it", false, "", ""},
    {"trailing_semicolon", "a@b.it;", false, "", ""},
    {"space_list", "a@b.it c@d.it", false, "", ""},
    {"lf_then_bcc", "a@b.it\nBcc: x@y.it", false, "", ""},
    {"crlf_then_bcc", "a@b.it\r\nBcc: x@y.it", false, "", ""},
    {"trailing_cr", "a@b.it\r", false, "", ""},
    {"leading_tab", "\ta@b.it", false, "", ""},
    {"nul_inside", std::string("a@b.it\0x@y.it", 13), false, "", ""},
    {"delete_char", "a@b.it\x7f", false, "", ""},
    {"tab_in_name", "Sede\tRoma <roma@sedi.it>", false, "", ""},
    {"control_in_name", "Sede\x01 <roma@sedi.it>", false, "", ""},
    {"group", "Sedi: a@b.it;", false, "", ""},
    {"two_ats", "a@b@c.it", false, "", ""},
    {"text_after_angle", "Mario <m@sedi.it> altro", false, "", ""},
    {"unclosed_angle", "<m@sedi.it", false, "", ""},
    {"unquoted_comma_in_name", "Rossi, Mario <m@sedi.it>", false, "", ""},
    {"broken_utf8", "ros\xc3si@sedi.it", false, "", ""},
    // a quote left open would hide the separators and the first address that follow it
    {"unclosed_quote_hides_a_list", "Rossi\" <a@b.it>, <c@d.it>", false, "", ""},
    {"unclosed_quote_after_a_name", "\"Rossi\" x <a@b.it> y\" <c@d.it>", false, "", ""},
    {"two_angle_addresses", "Mario <a@b.it> Luigi <c@d.it>", false, "", ""},
    {"stray_closing_angle", "Mario a@b.it> <c@d.it>", false, "", ""},
    {"same_address_twice_around_junk", " 2uf<o@e.it> e><o@e.it>", false, "", ""},
    {"same_address_after_a_stray_bracket", "m@p.it 't ><m@p.it >", false, "", ""},
    {"angles_inside_quotes", "\"<Sede>\" <roma@sedi.it>", true, "roma@sedi.it", "<Sede>"},
    {"trailing_spaces", "a@b.it    ", true, "a@b.it", ""},
    {"leading_spaces", "   roma@sedi.it", true, "roma@sedi.it", ""},
    {"name_and_angle", "Sede di Roma <roma@sedi.it>", true, "roma@sedi.it", "Sede di Roma"},
    {"quoted_name_with_comma", "\"Rossi, Mario\" <m.rossi@sedi.it>", true, "m.rossi@sedi.it", "Rossi, Mario"},
    {"accented_name", "Città di Forlì <forli@sedi.it>", true, "forli@sedi.it", "Città di Forlì"},
};

// The names become part of the test names, where GoogleTest allows only letters, digits and
// underscores; hence names such as lf_then_bcc.
INSTANTIATE_TEST_SUITE_P(Table, Address, ::testing::ValuesIn(addressCases),
                         [](const ::testing::TestParamInfo<AddressCase>& info) { return std::string(info.param.name); });

TEST_F(Compose, AddressErrorNamesTheAddress)
{
    try {
        // The two trailing spaces do not appear in the message, which quotes the address as
        // "pippo".
        NewItem()->Recipients()->Add("pippo  ");
        FAIL() << "accepted";
    } catch (const mailclient::Error& error) {
        EXPECT_NE(std::string(error.what()).find("\"pippo\""), std::string::npos) << error.what();
    }
}

TEST_F(Compose, AttachmentThatCannotBeReadFailsAndLeavesNothing)
{
    const std::string readable = UserFile("RM001.pdf", "pdf");
    const std::string unreadable = UserFile("segreto.pdf", "pdf");
    // The file exists and was readable until now, so this covers a refusal by permissions and not
    // a missing file.
    fs::permissions(unreadable, fs::perms::none);
    fs::create_directories(temp_ + "/allegati/cartella");
    struct Case {
        const char* name;
        std::string source;
        int type;
    };
    const Case cases[] = {
        {"missing file", temp_ + "/allegati/manca.pdf", mailclient::olByValue},
        {"missing folder", temp_ + "/manca/RM001.pdf", mailclient::olByValue},
        {"a folder", temp_ + "/allegati/cartella", mailclient::olByValue},
        {"no permission", unreadable, mailclient::olByValue},
        {"by reference", readable, 4},
        {"empty source", "", mailclient::olByValue},
    };
    // The error has to come from Add itself, before any Save, so the caller learns of it while the
    // message is still being put together.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.source == unreadable && geteuid() == 0)
            continue; // root reads any file
        auto item = NewItemTo("roma@sedi.it");
        try {
            item->Attachments()->Add(c.source, c.type, 1, "");
            ADD_FAILURE() << "accepted";
        } catch (const mailclient::Error& error) {
            // An empty path would be found in any message, so there is nothing to check in that
            // case.
            if (!c.source.empty()) {
                EXPECT_NE(std::string(error.what()).find(c.source), std::string::npos) << error.what();
            }
        }
        item.reset();
        EXPECT_TRUE(StoreFiles().empty());
    }
}

using Display = MaildirFixture;

// Waits for the detached reader to leave its record.
std::vector<std::string> WaitForRecord(const std::string& path)
{
    // Waits at most 500 times 10 ms, that is 5 seconds. Display does not wait for the program it
    // starts, so the record appears at some later moment.
    for (int i = 0; i < 500 && !fs::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> lines;
    std::istringstream text(ReadBytes(path));
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

TEST_F(Display, ReaderGetsTheFolderPathAsOneArgument)
{
    // The quotes keep the program's path together as one word even if it contains spaces, while
    // --cartella stays outside them as an argument of its own.
    const std::string reader = std::string("'") + TEST_TOOLS_DIR + "/fake-reader' --cartella";
    // keys in the group, or written before any group header
    const std::string settings[] = {"[mailclient]\nreader = " + reader + "\n", "reader = " + reader + "\n"};
    const std::pair<int, const char*> folders[] = {{6, ""}, {16, ".Drafts"}, {4, ".Outbox"}, {5, ".Sent"}};
    auto space = mailclient::CreateObject("Outlook.Application")->GetNamespace("MAPI");
    int call = 0;
    for (const std::string& text : settings) {
        WriteSettings(text);
        for (const auto& [number, folder] : folders) {
            SCOPED_TRACE(text + std::to_string(number));
            // A new record file for each call, so that waiting cannot end early on the record of
            // an earlier one.
            const std::string record = temp_ + "/reader-" + std::to_string(++call);
            setenv("READER_RECORD", record.c_str(), 1);
            space->GetDefaultFolder(number)->Display();
            // The first line is the number of arguments. Two means that the folder's path was
            // added after --cartella as a single argument.
            EXPECT_EQ(WaitForRecord(record), (std::vector<std::string>{"2", "--cartella", FolderPath(folder)}));
        }
    }
    unsetenv("READER_RECORD");
}

// Without a reader, Posta shows the folder: the stand-in first on PATH records how it was started.
TEST_F(Display, WithoutReaderStartsPostaOnTheFolder)
{
    // Kept as a string because PATH is changed on the next line and has to be put back at the end.
    const std::string path = getenv("PATH");
    setenv("PATH", (std::string(TEST_TOOLS_DIR) + "/posta:" + path).c_str(), 1);
    auto space = mailclient::CreateObject("Outlook.Application")->GetNamespace("MAPI");
    const std::pair<int, const char*> folders[] = {{6, ""}, {16, ".Drafts"}};
    int call = 0;
    // Three ways of having no reader: empty settings, a group without the key, and a key with
    // nothing but spaces as its value.
    for (const char* text : {"", "[mailclient]\nfrom = a@b.it\n", "reader =   \n"}) {
        WriteSettings(text);
        for (const auto& [number, folder] : folders) {
            SCOPED_TRACE(std::string(text) + std::to_string(number));
            const std::string record = temp_ + "/posta-" + std::to_string(++call);
            setenv("POSTA_RECORD", record.c_str(), 1);
            space->GetDefaultFolder(number)->Display();
            EXPECT_EQ(WaitForRecord(record),
                      (std::vector<std::string>{"3", "--in-secondo-piano", "--cartella", FolderPath(folder)}));
        }
    }
    unsetenv("POSTA_RECORD");
    setenv("PATH", path.c_str(), 1);
}

// Run by the next test in a copy of this executable: shows the Drafts there.
TEST_F(Display, InACopyOfTheProgramShowsTheDrafts)
{
    // In an ordinary run this test is skipped; only the child process started by the next test has
    // the variable set.
    if (!getenv("DISPLAY_TEST_CHILD"))
        GTEST_SKIP() << "only as the child of PostaBesideTheProgramComesBeforeThePath";
    mailclient::CreateObject("Outlook.Application")->GetNamespace("MAPI")->GetDefaultFolder(16)->Display();
}

TEST_F(Display, PostaBesideTheProgramComesBeforeThePath)
{
    // The running program's folder is where Posta is built and installed.
    const std::string bin = temp_ + "/programma";
    fs::create_directories(bin);
    // On Linux /proc/self/exe leads to the running executable. The copy runs from the new folder,
    // so the program's own folder is the one where this test puts its Posta.
    fs::copy_file("/proc/self/exe", bin + "/LocalMailTest");
    fs::permissions(bin + "/LocalMailTest", fs::perms::owner_all);
    WriteBytes(bin + "/Posta", "#!/bin/sh\n{ echo accanto; printf '%s\\n' \"$@\"; } > \"$POSTA_RECORD.tmp\""
                               " && mv \"$POSTA_RECORD.tmp\" \"$POSTA_RECORD\"\n");
    fs::permissions(bin + "/Posta", fs::perms::owner_all);
    const std::string record = temp_ + "/posta-accanto";
    const std::string command = "DISPLAY_TEST_CHILD=1 POSTA_RECORD='" + record + "' PATH='" + TEST_TOOLS_DIR
                              + "/posta':\"$PATH\" '" + bin
                              + "/LocalMailTest' --gtest_filter=Display.InACopyOfTheProgramShowsTheDrafts >/dev/null";
    // A skipped test also ends with 0, so this alone does not prove that the folder was shown; the
    // record checked below does.
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::vector<std::string> lines = WaitForRecord(record);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "accanto") << "Posta on PATH was chosen over the one beside the program";
    EXPECT_EQ(lines[2], "--cartella");
    // The child runs with a fixture of its own, so only the last part of the path is compared and
    // not a folder of this process.
    EXPECT_EQ(fs::path(lines[3]).filename(), ".Drafts");
}

TEST_F(Display, WithoutReaderOrPostaSaysWhatIsMissing)
{
    const std::string path = getenv("PATH");
    // PATH is replaced completely by one folder that this test does not create, so no Posta can be
    // found through it.
    setenv("PATH", (temp_ + "/vuota").c_str(), 1);
    auto inbox = mailclient::CreateObject("Outlook.Application")->GetNamespace("MAPI")->GetDefaultFolder(6);
    try {
        inbox->Display();
        ADD_FAILURE() << "no Posta anywhere, yet Display succeeded";
    } catch (const mailclient::Error& error) {
        // The error has to name both remedies: the program Posta and the reader key of the
        // settings.
        EXPECT_NE(std::string(error.what()).find("Posta"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("reader"), std::string::npos) << error.what();
    }
    setenv("PATH", path.c_str(), 1);
}

TEST_F(Display, ReaderThatCannotStartFails)
{
    auto inbox = mailclient::CreateObject("Outlook.Application")->GetNamespace("MAPI")->GetDefaultFolder(6);
    // In turn: a path that does not exist, a bare name that is not on PATH, and a command whose
    // quote is never closed.
    for (const std::string& reader : {temp_ + "/nessun-lettore", std::string("lettore-che-non-esiste-affatto"),
                                      std::string("'") + TEST_TOOLS_DIR + "/fake-reader"}) {
        // The folder object was fetched before the settings are written, so Display has to read
        // them at each call and not keep earlier ones.
        WriteSettings("reader = " + reader + "\n");
        EXPECT_THROW(inbox->Display(), mailclient::Error) << reader;
    }
}

} // namespace
