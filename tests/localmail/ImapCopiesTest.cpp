#include "MaildirFixture.h"

#include "platform/localmail/RunWords.h"
#include "platform/localmail/SendAndReceive.h"
#include "platform/localmail/ServerCopies.h"
#include "platform/maildir/Maildir.h"
#include "platform/maildir/StoreFiles.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/Draft.h"
#include "platform/transport/Imap.h"

#include "common/Dovecot.h"
#include "common/Loopback.h"
#include "common/Process.h"
#include "common/SmtpServer.h"

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include <fcntl.h>

namespace {

// A Maildir, the loopback SMTP server of the delivery tests and a private
// Dovecot as the user's IMAP account; what is on the server is read back by
// Python's imaplib and email.
class ImapCopies : public MaildirFixture {
protected:
    // The order matters: the base fixture provides temp_, which the SMTP server needs for its
    // folder, and UseAccount comes last because it writes the details of both running servers into
    // the settings.
    void SetUp() override
    {
        MaildirFixture::SetUp();
        smtp_ = std::make_unique<SmtpServer>(temp_ + "/smtp");
        smtp_->Start({"--mode", "plain"});
        dovecot_.Start();
        UseAccount();
    }

    // The SMTP server was given a folder under temp_, so it goes before the base fixture cleans
    // up. Dovecot is a plain member and lasts until the fixture object itself is destroyed.
    void TearDown() override
    {
        smtp_.reset();
        MaildirFixture::TearDown();
    }

    // The settings for both servers; again after Dovecot came back on another port.
    void UseAccount() const
    {
        WriteSettings("[mailclient]\nfrom = Ufficio Protocollo <protocollo@example.it>\n"
                      "smtp = smtp://localhost:" + std::to_string(smtp_->Port()) + "\nsmtp-starttls = no\ntimeout = 5\n"
                      + dovecot_.SettingsLines());
    }

    // An office's message with its file, saved for review as ComposeMail leaves it.
    std::shared_ptr<mailclient::MailItem> Composed(const std::string& office, const std::string& file) const
    {
        auto item = NewItemTo(office + "@sedi.example", "Documenti per " + office);
        // The display name is left empty, and the attachment is then expected to be called by the
        // file's base name, such as roma.pdf.
        item->Attachments()->Add(UserFile(office + ".pdf", file), mailclient::olByValue, 1, "");
        item->Save();
        return item;
    }

    // The fixed seed makes the bytes the same on each run. The tail's length of 10 is given
    // explicitly because the text holds NULs and would otherwise end at the first one, after 7
    // bytes. Binary(3000, 2) therefore returns 3010 bytes.
    static std::string Binary(size_t size, unsigned seed)
    {
        std::mt19937 random(seed);
        std::string bytes(size, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random());
        // what trips a careless encoder: a line of a dot, bare CR and LF, NULs
        return bytes + std::string("\r\n.\r\n\n\r\0\0\xff", 10);
    }

    std::vector<ServerMessage> Drafts() const { return dovecot_.Messages("Drafts"); }

    // The server's drafts once they hold count messages (a Save hands its draft over and goes on), or after 20 s.
    std::vector<ServerMessage> DraftsOnceThere(size_t count, const std::string& subject = "") const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            std::vector<ServerMessage> drafts = Drafts();
            // The count alone cannot tell a replaced draft from the one before it, since there is
            // one draft both times. A caller waiting for a replacement passes the new subject too.
            const bool there = drafts.size() == count
                && (subject.empty() || std::any_of(drafts.begin(), drafts.end(), [&](const ServerMessage& m) { return m.subject == subject; }));
            // On a timeout the last list is returned as it is, without an error, so callers must
            // check its size before they index into it.
            if (there || std::chrono::steady_clock::now() > deadline)
                return drafts;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    std::vector<ServerMessage> SentCopies() const { return dovecot_.Messages("Sent"); }

    // Dovecot's own files of a folder: its messages, its UID list, its indexes.
    std::vector<fs::path> ServerFiles(const std::string& mailbox) const
    {
        std::vector<fs::path> files;
        for (const char* sub : {"cur", "new"})
            for (const auto& entry : fs::directory_iterator(dovecot_.MailDirectory(mailbox) + "/" + sub))
                files.push_back(entry.path());
        return files;
    }

    // A server whose SEARCH misses the draft: one letter of its Message-ID changed
    // in Dovecot's own file (the size stays), its header cache gone.
    void HideFromSearch(const std::string& messageId) const
    {
        bool changed = false;
        for (const fs::path& file : ServerFiles("Drafts")) {
            std::string bytes = ReadBytes(file.string());
            const size_t at = bytes.find(messageId);
            if (at == std::string::npos)
                continue;
            bytes[at + 1] = bytes[at + 1] == 'Z' ? 'Y' : 'Z';
            std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
            changed = true;
        }
        ASSERT_TRUE(changed) << messageId;
        for (const auto& entry : fs::directory_iterator(dovecot_.MailDirectory("Drafts")))
            if (entry.path().filename().string().starts_with("dovecot.index"))
                fs::remove(entry.path());
    }

    // A folder of the server numbered anew, under another UIDVALIDITY, while Dovecot is down; emptied first when asked.
    void Renumber(const std::string& mailbox, bool emptied)
    {
        dovecot_.Stop();
        if (emptied)
            for (const fs::path& file : ServerFiles(mailbox))
                fs::remove(file);
        const std::string list = dovecot_.MailDirectory(mailbox) + "/dovecot-uidlist";
        std::string text = ReadBytes(list);
        const size_t end = text.find('\n');
        std::string header = text.substr(0, end);
        const size_t v = header.find(" V");
        ASSERT_NE(v, std::string::npos) << header;
        const unsigned long validity = std::stoul(header.substr(v + 2));
        header.replace(v + 2, header.find(' ', v + 2) - v - 2, std::to_string(validity + 1000));
        std::ofstream(list, std::ios::binary | std::ios::trunc) << header << (emptied ? "\n" : text.substr(end));
        for (const std::string& folder : {dovecot_.MailDirectory(mailbox), dovecot_.MailDirectory("INBOX")})
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.path().filename().string().starts_with("dovecot.index")
                    || entry.path().filename().string().starts_with("dovecot.list.index"))
                    fs::remove(entry.path());
        dovecot_.Start();
        UseAccount();
    }

    // A message as it arrives in the account's INBOX.
    static std::string Arrival(const std::string& office, const std::string& subject)
    {
        return "From: " + office + "@sedi.example\nTo: protocollo@example.it\nSubject: " + subject
            + "\nMessage-ID: <" + office + ".1@sedi.example>\nDate: Sat, 02 Jan 2027 10:00:00 +0100\n\nRicevuto.\n";
    }

    // What Posta's draft editor does on "Salva": the corrected draft in place of the old, then its call.
    void EditedInPosta(const std::string& path, const std::string& subject, const std::string& to) const
    {
        mime::DraftChanges changes;
        changes.subject = subject;
        changes.to = mime::ParseMailboxList(to);
        maildir::PendingMessage pending(FolderPath(".Drafts"));
        const glib::UniqueFd draft = maildir::OpenFile(path, O_RDONLY);
        mime::WriteEditedDraft(draft.Get(), changes, pending.Fd());
        pending.Commit(path);
        localmail::MirrorSavedDraft(maildir_, path);
    }

    // What Posta's "Elimina" does with a draft: its call, then the move into the Cestino.
    void DeletedInPosta(const std::string& path) const
    {
        localmail::ForgetDraft(maildir_, path);
        fs::create_directories(maildir_ + "/.Cestino/cur");
        fs::rename(path, maildir_ + "/.Cestino/cur/" + fs::path(path).filename().string());
    }

    // The drafts' standings in the store, each file's text (not a standing being replaced: ".name.nuovo-pid").
    std::vector<std::string> StandingFiles() const
    {
        std::vector<std::string> texts;
        for (const auto& entry : fs::directory_iterator(maildir_ + "/posta-bozze-imap"))
            if (!entry.path().filename().string().starts_with("."))
                texts.push_back(ReadBytes(entry.path().string()));
        return texts;
    }

    // The standings once every one is on the server (the uploader settles it after the server holds the draft), or after 20 s.
    std::vector<std::string> StandingsOnceOnServer() const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            std::vector<std::string> texts = StandingFiles();
            if (std::all_of(texts.begin(), texts.end(), [](const std::string& t) { return t.starts_with("on-server\t"); })
                || std::chrono::steady_clock::now() > deadline)
                return texts;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // The Bozze file whose subject is this.
    std::string DraftFile(const std::string& subject) const
    {
        for (const std::string& name : Files(".Drafts", "cur"))
            if (ParseFile(".Drafts", "cur", name).Header("subject") == subject)
                return FolderPath(".Drafts") + "/cur/" + name;
        ADD_FAILURE() << "no draft " << subject;
        return {};
    }

    Dovecot dovecot_;
    // A pointer, because the server can be created only once SetUp has a temp_ to give it.
    std::unique_ptr<SmtpServer> smtp_;
};

TEST_F(ImapCopies, OfficesComposedForReviewWaitInTheServersDraftsWithTheirFilesByteExact)
{
    const std::string roma = Binary(200000, 1), milano = Binary(3000, 2);
    Composed("roma", roma);
    Composed("milano", milano);

    const std::vector<ServerMessage> drafts = DraftsOnceThere(2);
    ASSERT_EQ(drafts.size(), 2u);
    const std::pair<const char*, const std::string*> expected[] = {{"roma", &roma}, {"milano", &milano}};
    // Drafts are matched by index, so the test also relies on the server listing them in the order
    // in which they were saved.
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(expected[i].first);
        const ServerMessage& draft = drafts[i];
        EXPECT_TRUE(draft.Has("\\Draft"));
        EXPECT_EQ(draft.subject, std::string("Documenti per ") + expected[i].first);
        EXPECT_EQ(draft.to, std::string(expected[i].first) + "@sedi.example");
        EXPECT_EQ(draft.body, "Testo di prova.\n");
        ASSERT_EQ(draft.attachments.size(), 1u);
        EXPECT_EQ(draft.attachments[0].fileName, std::string(expected[i].first) + ".pdf");
        EXPECT_EQ(draft.attachments[0].size, static_cast<long long>(expected[i].second->size()));
        EXPECT_EQ(draft.attachments[0].sha256, Sha256(*expected[i].second));
    }
    // the store keeps its own copies, as Posta shows them
    EXPECT_EQ(Files(".Drafts", "cur").size(), 2u);
    // Saving for review must not count as sending, so nothing may be in Sent yet.
    EXPECT_TRUE(SentCopies().empty());
}

TEST_F(ImapCopies, ASecondSaveReplacesTheDraftOnTheServer)
{
    auto item = Composed("roma", "prima");
    item->SetSubject("Documenti per roma, corretti");
    item->Save();
    // Saving again with nothing changed must not add another draft, on the server or in the local
    // store.
    item->Save();

    // Waiting for one draft would already be satisfied by the first version, "Documenti per roma",
    // so the corrected subject is awaited as well.
    const std::vector<ServerMessage> drafts = DraftsOnceThere(1, "Documenti per roma, corretti");
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0].subject, "Documenti per roma, corretti");
    EXPECT_TRUE(drafts[0].Has("\\Draft"));
    EXPECT_EQ(Files(".Drafts", "cur").size(), 1u);
}

TEST_F(ImapCopies, ASentMessageArrivesOnceAndItsCopyIsInSentOnceAndSeen)
{
    const std::string file = Binary(5000, 3);
    auto item = Composed("roma", file);
    item->Send();

    const localmail::SendReceiveResult result = localmail::SendAndReceive();
    EXPECT_EQ(result.sent, 1);
    EXPECT_EQ(result.server.filed, 1);
    EXPECT_EQ(result.server.waiting, 0);
    // a second run finds nothing to do, and files nothing again
    EXPECT_EQ(localmail::SendAndReceive().server.filed, 0);

    // Counted after the second run, so this also shows that the message was not delivered again.
    EXPECT_EQ(smtp_->Count(), 1u);
    const std::vector<ServerMessage> sent = SentCopies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].Has("\\Seen"));
    EXPECT_FALSE(sent[0].Has("\\Draft"));
    // The same Message-ID on both sides shows that the filed copy is the message that went out by
    // SMTP and not one composed anew.
    EXPECT_EQ(sent[0].messageId, ParseMessage(smtp_->All().at(0).data).Header("message-id"));
    ASSERT_EQ(sent[0].attachments.size(), 1u);
    EXPECT_EQ(sent[0].attachments[0].sha256, Sha256(file));
    // sent, so no longer a draft there
    EXPECT_TRUE(Drafts().empty());
}

TEST_F(ImapCopies, WithTheServerDownComposingAndSendingGoOnAndTheCopiesFollowOnceAtTheNextRun)
{
    Composed("roma", "già sul server")->Send();
    dovecot_.Stop();
    const auto start = std::chrono::steady_clock::now();
    auto milano = Composed("milano", "scritto senza server");
    Composed("napoli", "in revisione");
    milano->Send();
    // Five seconds is also the timeout in the settings, so two messages composed and sent with the
    // server gone may not together sit out even one full timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    const localmail::SendReceiveResult down = localmail::SendAndReceive();
    // The SMTP server is still up, so roma and milano are delivered although their copies cannot
    // be filed yet.
    EXPECT_EQ(down.sent, 2);
    EXPECT_EQ(smtp_->Count(), 2u);
    EXPECT_EQ(down.server.filed, 0);
    // two sent copies and napoli's draft
    EXPECT_EQ(down.server.waiting, 3);
    EXPECT_NE(down.server.reason.find("impossibile collegarsi al server IMAP"), std::string::npos) << down.server.reason;

    dovecot_.Start();
    // The settings must be rewritten before the next run, or it would look for the server on its
    // former port.
    UseAccount();
    const localmail::SendReceiveResult back = localmail::SendAndReceive();
    // The three that were waiting are now accounted for: two copies filed in Sent and one draft
    // uploaded.
    EXPECT_EQ(back.server.filed, 2);
    EXPECT_EQ(back.server.drafts, 1);
    EXPECT_EQ(back.server.waiting, 0);
    EXPECT_EQ(localmail::SendAndReceive().server.filed, 0);

    // Still two deliveries: catching up with the copies must not send the messages again.
    EXPECT_EQ(smtp_->Count(), 2u);
    std::vector<std::string> subjects;
    for (const ServerMessage& m : SentCopies()) {
        subjects.push_back(m.subject);
        EXPECT_TRUE(m.Has("\\Seen")) << m.subject;
    }
    // Sorted because the order in which the two copies were filed does not matter here.
    std::sort(subjects.begin(), subjects.end());
    EXPECT_EQ(subjects, (std::vector<std::string>{"Documenti per milano", "Documenti per roma"}));
    const std::vector<ServerMessage> drafts = Drafts();
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0].subject, "Documenti per napoli");
}

TEST_F(ImapCopies, ADraftTheUserSentWithAnotherClientIsNotSentFromHere)
{
    auto roma = Composed("roma", "inviato da un altro programma");
    auto milano = Composed("milano", "da inviare");
    Composed("napoli", "tolto dal server");
    std::map<std::string, std::string> ids;
    for (const ServerMessage& m : DraftsOnceThere(3))
        ids[m.subject] = m.messageId;
    ASSERT_EQ(ids.size(), 3u);
    // the user's own client sends roma's draft and deletes napoli's: both leave the server's Drafts
    dovecot_.DeleteOnServer("Drafts", ids["Documenti per roma"]);
    dovecot_.DeleteOnServer("Drafts", ids["Documenti per napoli"]);
    // and in Posta roma and milano go to the Outbox
    roma->Send();
    milano->Send();
    std::map<std::string, std::string> before; // unique name -> the bytes of the message
    for (const auto& [folder, sub] : {std::pair{".Outbox", "new"}, std::pair{".Drafts", "cur"}})
        for (const std::string& name : Files(folder, sub))
            before[name.substr(0, name.find(':'))] = ReadBytes(FolderPath(folder) + "/" + sub + "/" + name);

    const localmail::SendReceiveResult result = localmail::SendAndReceive();
    EXPECT_EQ(result.sent, 1);
    ASSERT_EQ(smtp_->Count(), 1u);
    EXPECT_EQ(ParseMessage(smtp_->All()[0].data).Header("subject"), "Documenti per milano");
    std::vector<std::string> handled = result.server.handledElsewhere;
    std::sort(handled.begin(), handled.end());
    EXPECT_EQ(handled, (std::vector<std::string>{"Documenti per napoli", "Documenti per roma"}));
    // moved to "Non inviati": the command line says so with its status
    EXPECT_EQ(localmail::ExitStatus(result), localmail::ExitRefused);

    // both kept, out of the Outbox and Bozze, with the reason
    EXPECT_TRUE(Files(".Outbox", "new").empty());
    EXPECT_TRUE(Files(".Drafts", "cur").empty());
    const std::vector<std::string> unsent = Files(".Non inviati", "cur");
    ASSERT_EQ(unsent.size(), 2u);
    for (const std::string& name : unsent) {
        EXPECT_NE(ParseFile(".Non inviati", "cur", name).Header("x-posta-rifiuto").find("altro programma"), std::string::npos);
        // the reason above the message as it was
        const std::string bytes = ReadBytes(FolderPath(".Non inviati") + "/cur/" + name);
        const std::string& was = before[name.substr(0, name.find(':'))];
        EXPECT_TRUE(!was.empty() && bytes.starts_with("X-Posta-Rifiuto: ") && bytes.ends_with(was)) << name;
    }
    // and the next run sends nothing more
    localmail::SendAndReceive();
    EXPECT_EQ(smtp_->Count(), 1u);
}

TEST_F(ImapCopies, TheDraftsStandingsAreNeverWrittenThroughALink)
{
    const std::string elsewhere = temp_ + "/altrove";
    fs::create_directories(elsewhere);
    // The store's folder is made by hand so that the link is already in place when the first Save
    // comes to write there.
    fs::create_directories(maildir_);
    fs::create_directory_symlink(elsewhere, maildir_ + "/posta-bozze-imap");
    auto item = Composed("roma", "bozza");
    // The upload goes on after Save returns. Without waiting for it, the check for an empty folder
    // could pass merely because nothing had been written yet.
    if (auto unfinished = item->Unfinished())
        unfinished->Wait();
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_EQ(Files(".Drafts", "cur").size(), 1u) << "the Save itself is not hindered";
}

TEST_F(ImapCopies, ADraftTheServersSearchMissesIsStillSentFromHere)
{
    auto roma = Composed("roma", "bozza");
    const std::vector<ServerMessage> drafts = DraftsOnceThere(1);
    ASSERT_EQ(drafts.size(), 1u);
    roma->Send();
    const std::string messageId = drafts[0].messageId.substr(1, drafts[0].messageId.size() - 2);
    HideFromSearch(messageId);
    {
        const transport::Settings settings = transport::ReadSettings();
        transport::ImapAccount account(settings, transport::ImapPassword(settings));
        ASSERT_FALSE(account.HasDraft(messageId)) << "the server's SEARCH still finds it";
    }

    // its UID is still there: not sent elsewhere
    const localmail::SendReceiveResult result = localmail::SendAndReceive();
    EXPECT_TRUE(result.server.handledElsewhere.empty());
    EXPECT_EQ(result.sent, 1);
    EXPECT_EQ(smtp_->Count(), 1u);
    EXPECT_TRUE(Files(".Non inviati", "cur").empty());
    EXPECT_EQ(localmail::ExitStatus(result), localmail::ExitEmpty);
}

TEST_F(ImapCopies, ADraftGoneUnderAnotherUidValidityWaitsNeitherSentNorMoved)
{
    auto roma = Composed("roma", "bozza");
    ASSERT_EQ(DraftsOnceThere(1).size(), 1u);
    // where the server put it is on record
    const std::vector<std::string> standings = StandingsOnceOnServer();
    ASSERT_EQ(standings.size(), 1u);
    EXPECT_EQ(std::count(standings[0].begin(), standings[0].end(), '\t'), 3) << standings[0];
    roma->Send();
    Renumber("Drafts", true);

    // nothing shows it was there and is gone: it may have been sent elsewhere, or not
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const localmail::SendReceiveResult result = localmail::SendAndReceive();
        EXPECT_EQ(smtp_->Count(), 0u);
        EXPECT_TRUE(result.server.handledElsewhere.empty());
        ASSERT_EQ(result.reports.size(), 1u);
        EXPECT_EQ(result.reports[0].outcome, localmail::Outcome::Waiting);
        EXPECT_NE(result.reports[0].reason.find("non si sa se è stata inviata con un altro programma"), std::string::npos)
            << result.reports[0].reason;
        EXPECT_EQ(localmail::ExitStatus(result), localmail::ExitWaiting);
        EXPECT_EQ(Files(".Outbox", "new").size(), 1u);
        EXPECT_TRUE(Files(".Non inviati", "cur").empty());
    }
}

TEST_F(ImapCopies, ADraftCorrectedInPostaIsCorrectedOnTheServerAndADeletedOneLeavesIt)
{
    Composed("roma", "bozza");
    Composed("milano", "bozza");
    Composed("napoli", "bozza");
    ASSERT_EQ(DraftsOnceThere(3).size(), 3u);

    // each Save replaces the server's copy: the old address and subject are gone there
    EditedInPosta(DraftFile("Documenti per roma"), "Documenti per roma, corretti", "roma.centro@sedi.example");
    EditedInPosta(DraftFile("Documenti per roma, corretti"), "Documenti per roma, corretti due volte", "roma.centro@sedi.example");
    DeletedInPosta(DraftFile("Documenti per milano"));
    std::vector<ServerMessage> drafts = DraftsOnceThere(2, "Documenti per roma, corretti due volte");
    std::vector<std::string> subjects;
    for (const ServerMessage& m : drafts) {
        subjects.push_back(m.subject);
        if (m.subject.starts_with("Documenti per roma")) {
            EXPECT_EQ(m.to, "roma.centro@sedi.example");
            EXPECT_TRUE(m.Has("\\Draft"));
        }
    }
    std::sort(subjects.begin(), subjects.end());
    EXPECT_EQ(subjects, (std::vector<std::string>{"Documenti per napoli", "Documenti per roma, corretti due volte"}));

    // a draft deleted while the server is away leaves it at the next run
    dovecot_.Stop();
    DeletedInPosta(DraftFile("Documenti per napoli"));
    dovecot_.Start();
    UseAccount();
    EXPECT_EQ(Drafts().size(), 2u);
    localmail::SendAndReceive();
    drafts = Drafts();
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0].subject, "Documenti per roma, corretti due volte");
    EXPECT_EQ(smtp_->Count(), 0u);

    // a message of "Non inviati" is no draft of the server's
    fs::create_directories(maildir_ + "/.Non inviati/cur");
    const std::string unsent = maildir_ + "/.Non inviati/cur/" + fs::path(DraftFile("Documenti per roma, corretti due volte")).filename().string();
    fs::rename(DraftFile("Documenti per roma, corretti due volte"), unsent);
    const std::string standing = maildir_ + "/posta-bozze-imap/" + maildir::UniquePart(fs::path(unsent).filename().string());
    const std::string before = ReadBytes(standing);
    localmail::MirrorSavedDraft(maildir_, unsent);
    EXPECT_TRUE(before.starts_with("on-server\t")) << before;
    EXPECT_EQ(ReadBytes(standing), before);
}

TEST_F(ImapCopies, TheInboxIsReceivedOnceByteExactWithTheServersFlagsAsTheyWere)
{
    dovecot_.Append("INBOX", Arrival("vecchio", "Di due mesi fa"), "", 60);
    const std::string unread = Arrival("roma", "Da leggere");
    const std::string read = Arrival("milano", "Già letta");
    dovecot_.Append("INBOX", unread);
    dovecot_.Append("INBOX", read, "\\Seen");

    // the first run takes the last ricevi-giorni days (30) only
    localmail::SendReceiveResult result = localmail::SendAndReceive();
    EXPECT_EQ(result.received.fetched.size(), 2u);
    EXPECT_TRUE(result.received.serverFailure.empty()) << result.received.serverFailure;
    EXPECT_EQ(localmail::ExitStatus(result), localmail::ExitEmpty);
    const std::vector<std::string> lines = localmail::ClosingLines(result);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Messaggi arrivati: 2"), lines.end());
    const std::vector<std::string> fresh = Files("", "new"), seen = Files("", "cur");
    ASSERT_EQ(fresh.size(), 1u);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(ReadBytes(maildir_ + "/new/" + fresh[0]), unread);
    EXPECT_TRUE(seen[0].ends_with(":2,S")) << seen[0];
    EXPECT_EQ(ReadBytes(maildir_ + "/cur/" + seen[0]), read);
    for (const ServerMessage& m : dovecot_.Messages("INBOX"))
        EXPECT_EQ(m.Has("\\Seen"), m.subject == "Già letta") << m.subject;

    // nothing twice; what arrives later comes alone, and "Annulla" leaves the rest for the next run
    EXPECT_EQ(localmail::SendAndReceive().received.fetched.size(), 0u);
    dovecot_.Append("INBOX", Arrival("napoli", "Arrivata dopo"));
    dovecot_.Append("INBOX", Arrival("bari", "Arrivata ancora dopo"));
    std::vector<std::string> asked;
    localmail::SendObserver observer;
    observer.receiving = [&](int index, int total) {
        asked.push_back(std::to_string(index) + "/" + std::to_string(total));
        return index == 1;
    };
    result = localmail::SendAndReceive(observer);
    EXPECT_EQ(result.received.fetched.size(), 1u);
    EXPECT_TRUE(result.received.stopped);
    EXPECT_EQ(asked, (std::vector<std::string>{"1/2", "2/2"}));
    EXPECT_EQ(localmail::ExitStatus(result), localmail::ExitWaiting);
    EXPECT_EQ(localmail::SendAndReceive().received.fetched.size(), 1u);

    // numbered anew by the server: read again, and what is held already is not held twice
    const auto validityOnRecord = [&] {
        const std::string journal = ReadBytes(maildir_ + "/posta-inviati.journal");
        const size_t at = journal.rfind("imap-inbox\tINBOX\t");
        return at == std::string::npos ? 0ul : std::stoul(journal.substr(at + 17));
    };
    const unsigned long before = validityOnRecord();
    EXPECT_GT(before, 0ul);
    Renumber("INBOX", false);
    result = localmail::SendAndReceive();
    EXPECT_EQ(validityOnRecord(), before + 1000);
    EXPECT_EQ(result.received.fetched.size(), 0u);
    EXPECT_TRUE(result.received.serverFailure.empty()) << result.received.serverFailure;
    EXPECT_EQ(Files("", "new").size() + Files("", "cur").size(), 4u);
    EXPECT_EQ(smtp_->Count(), 0u);
}

TEST_F(ImapCopies, KilledRunsReceiveEachMessageOnceAndLoseNone)
{
    constexpr int total = 300, kills = 12;
    dovecot_.AppendCopies("INBOX", "From: sede{n}@sedi.example\nTo: protocollo@example.it\nSubject: Ricevuta {n}\n"
                                   "Message-ID: <ricevuta.{n}@sedi.example>\n\nConsegnato.\n",
                          total);
    const auto held = [&] { return Files("", "new").size() + Files("", "cur").size(); };
    const unsigned seed = std::random_device{}();
    // each kill once the Inbox holds a chosen number of messages, then anywhere within the next one
    std::vector<size_t> progress;
    ASSERT_NO_FATAL_FAILURE(KillAtRandomProgress({POSTA_EXECUTABLE, "--invia-e-ricevi"}, temp_ + "/killed.err", kills,
                                                 total, 5000, held, seed, &progress));
    EXPECT_EQ(WaitForProcess(StartProcess({POSTA_EXECUTABLE, "--invia-e-ricevi"}, temp_ + "/clean.err")), 0)
        << ReadBytes(temp_ + "/clean.err");

    // every message once, none lost
    std::map<std::string, int> ids;
    for (const char* sub : {"new", "cur"})
        for (const std::string& name : Files("", sub))
            ++ids[ParseFile("", sub, name).Header("message-id")];
    EXPECT_EQ(ids.size(), static_cast<size_t>(total)) << "seed " << seed;
    for (const auto& [id, count] : ids)
        EXPECT_EQ(count, 1) << id << "; seed " << seed;
    EXPECT_EQ(held(), static_cast<size_t>(total));
    // and none marked read on the server, though a kill came between a fetch and its flag put back
    int seen = 0;
    for (const ServerMessage& m : dovecot_.Messages("INBOX"))
        seen += m.Has("\\Seen");
    EXPECT_EQ(seen, 0) << "seed " << seed;
}

TEST_F(ImapCopies, AnInboxThatCannotBeReachedIsToldAndWaits)
{
    dovecot_.Append("INBOX", Arrival("roma", "Da leggere"));
    dovecot_.Stop();
    const localmail::SendReceiveResult result = localmail::SendAndReceive();
    EXPECT_EQ(result.received.fetched.size(), 0u);
    EXPECT_FALSE(result.received.serverFailure.empty());
    EXPECT_EQ(localmail::ExitStatus(result), localmail::ExitWaiting);
    const localmail::ResultBox box = localmail::ResultWords(result);
    EXPECT_TRUE(box.warning);
    EXPECT_NE(box.text.find("Ricezione dal server IMAP interrotta, si riprende al prossimo invio: "), std::string::npos) << box.text;
    dovecot_.Start();
    UseAccount();
    EXPECT_EQ(localmail::SendAndReceive().received.fetched.size(), 1u);
}

// Last of the file: the uploader may still be waiting for this server when the test ends.
TEST_F(ImapCopies, AServerThatNeverAnswersDoesNotSlowComposingNorHoldsTheSending)
{
    // it takes connections and never greets
    const SilentListener silent(16);
    ASSERT_GT(silent.Port(), 0);
    WriteSettings("[mailclient]\nfrom = Ufficio Protocollo <protocollo@example.it>\n"
                  "smtp = smtp://localhost:" + std::to_string(smtp_->Port()) + "\nsmtp-starttls = no\ntimeout = 2\n"
                  "imap = imap://127.0.0.1:" + std::to_string(silent.Port()) + "\nimap-user = protocollo\n"
                  "imap-ca-file = " + dovecot_.CaFile() + "\nimap-password-command = printf '%s\\n' x\n");

    const auto start = std::chrono::steady_clock::now();
    for (const char* office : {"roma", "milano", "napoli"})
        Composed(office, "senza risposta")->Send();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

    const localmail::SendReceiveResult result = localmail::SendAndReceive();
    EXPECT_EQ(result.sent, 3);
    EXPECT_EQ(smtp_->Count(), 3u);
    EXPECT_EQ(result.server.waiting, 3);
    EXPECT_NE(result.server.reason.find("IMAP"), std::string::npos) << result.server.reason;
}

} // namespace
