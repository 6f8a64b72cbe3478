/*
 * Runs the mail client against an SMTP server and an IMAP server on this machine and checks what
 * the IMAP account ends up holding. Composing saves a draft locally and hands it to an uploader
 * that works in the background; Send moves the message to the Outbox, and SendAndReceive delivers
 * it and files its copy in the server's Sent. Because of the background upload, tests that look at
 * drafts right after a Save poll for them, while after SendAndReceive they read the server
 * directly. The later tests take the server away, change it behind the client's back or let it
 * fall silent, and check that sending goes on and nothing is sent twice.
 */
#include "MaildirFixture.h"

#include "platform/localmail/SendAndReceive.h"

#include "common/Dovecot.h"
#include "common/SmtpServer.h"

#include <chrono>
#include <random>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
    // Maps each subject to its Message-ID, which is what DeleteOnServer needs to find the message.
    std::map<std::string, std::string> ids;
    for (const ServerMessage& m : DraftsOnceThere(3))
        ids[m.subject] = m.messageId;
    // All three drafts must have reached the server before any is deleted there. A missing one
    // would also make the lookups below insert an empty ID instead of failing.
    ASSERT_EQ(ids.size(), 3u);
    // the user's own client sends roma's draft and deletes napoli's: both leave the server's Drafts
    dovecot_.DeleteOnServer("Drafts", ids["Documenti per roma"]);
    dovecot_.DeleteOnServer("Drafts", ids["Documenti per napoli"]);
    // and in Posta roma and milano go to the Outbox
    roma->Send();
    milano->Send();

    const localmail::SendReceiveResult result = localmail::SendAndReceive();
    // Only milano goes out. Roma is in the Outbox too, but its draft has vanished from the server,
    // which is taken as a sign that it was dealt with elsewhere.
    EXPECT_EQ(result.sent, 1);
    ASSERT_EQ(smtp_->Count(), 1u);
    EXPECT_EQ(ParseMessage(smtp_->All()[0].data).Header("subject"), "Documenti per milano");
    std::vector<std::string> handled = result.server.handledElsewhere;
    std::sort(handled.begin(), handled.end());
    EXPECT_EQ(handled, (std::vector<std::string>{"Documenti per napoli", "Documenti per roma"}));

    // both kept, out of the Outbox and Bozze, with the reason
    EXPECT_TRUE(Files(".Outbox", "new").empty());
    EXPECT_TRUE(Files(".Drafts", "cur").empty());
    // Messages held back are not deleted: they are moved to this folder, and each carries the
    // reason in its X-Posta-Rifiuto header.
    const std::vector<std::string> unsent = Files(".Non inviati", "cur");
    ASSERT_EQ(unsent.size(), 2u);
    for (const std::string& name : unsent)
        EXPECT_NE(ParseFile(".Non inviati", "cur", name).Header("x-posta-rifiuto").find("altro programma"), std::string::npos);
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

// Last of the file: the uploader may still be waiting for this server when the test ends.
TEST_F(ImapCopies, AServerThatNeverAnswersDoesNotSlowComposingNorHoldsTheSending)
{
    // it takes connections and never greets
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port lets the system choose a free one, and getsockname reads it back for the
    // settings.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The system completes connections from the backlog without any accept, so a client gets
    // connected and then waits for a greeting that does not come.
    ASSERT_EQ(::listen(silent, 16), 0);
    socklen_t length = sizeof address;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
    WriteSettings("[mailclient]\nfrom = Ufficio Protocollo <protocollo@example.it>\n"
                  "smtp = smtp://localhost:" + std::to_string(smtp_->Port()) + "\nsmtp-starttls = no\ntimeout = 2\n"
                  "imap = imap://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "\nimap-user = protocollo\n"
                  "imap-ca-file = " + dovecot_.CaFile() + "\nimap-password-command = printf '%s\\n' x\n");

    const auto start = std::chrono::steady_clock::now();
    for (const char* office : {"roma", "milano", "napoli"})
        Composed(office, "senza risposta")->Send();
    // The timeout here is 2 seconds, so three messages done in under 1 second cannot have waited
    // for the server even once.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

    const localmail::SendReceiveResult result = localmail::SendAndReceive();
    // Delivery by SMTP goes through for all three, while their copies for the IMAP account stay
    // waiting for a later run.
    EXPECT_EQ(result.sent, 3);
    EXPECT_EQ(smtp_->Count(), 3u);
    EXPECT_EQ(result.server.waiting, 3);
    EXPECT_NE(result.server.reason.find("IMAP"), std::string::npos) << result.server.reason;
    ::close(silent);
}

} // namespace
