// What the settings ask of each message as it leaves: PEC's receipt kind and
// its refusal of Bcc, read receipts; then what came back, in the same run.
#include "MaildirFixture.h"

#include "platform/localmail/RunWords.h"
#include "platform/localmail/SendAndReceive.h"
#include "platform/maildir/Outcomes.h"

namespace {

// Sends through a fake sendmail that records its calls under record_, so a test reads the message
// exactly as it was handed over, and can also tell that no call was made.
class Requests : public MaildirFixture {
protected:
    void SetUp() override
    {
        MaildirFixture::SetUp();
        record_ = RecordSendmail();
    }
    void Use(const std::string& more) const
    {
        // The extra lines continue the [mailclient] section, so callers pass plain "key = value"
        // lines without a section header.
        WriteSettings("[mailclient]\nfrom = Ufficio <protocollo@pec.example.it>\nsendmail = " + FakeSendmail() + "\n" + more);
    }
    // Queues a message the Maildir way: written in full under tmp, then renamed into new, so that
    // a reader of new never meets half a file. Creating directories that already exist does
    // nothing, so a test can queue several messages.
    void Queued(const std::string& name, const std::string& bytes) const
    {
        for (const char* sub : {"/tmp", "/new", "/cur"})
            fs::create_directories(FolderPath(".Outbox") + sub);
        WriteBytes(FolderPath(".Outbox") + "/tmp/" + name, bytes);
        fs::rename(FolderPath(".Outbox") + "/tmp/" + name, FolderPath(".Outbox") + "/new/" + name);
    }
    // Calls are numbered from 1 and the count goes on across the runs of a test, so a second run
    // does not start again at input-1.
    std::string Input(int n) const { return ReadBytes(record_ + "/input-" + std::to_string(n)); }
    // The args file exists only if that call took place, so its absence shows that sendmail was
    // not run an n-th time.
    bool Called(int n) const { return fs::exists(record_ + "/args-" + std::to_string(n)); }

    std::string record_;
};

TEST_F(Requests, PecAsksItsReceiptAndRefusesBccBeforeAnythingLeaves)
{
    Use("pec = si\nconferma-lettura = si\n");
    Queued("1.M1P1Q1.host", "To: roma@pec.sedi.it\nBcc: archivio@sedi.it\nSubject: Con Ccn\nMessage-ID: <a@x>\n\nTesto.\n");
    // A Bcc line with no address names nobody, so it is no reason to refuse the message.
    Queued("2.M1P1Q1.host", "To: roma@pec.sedi.it\nBcc:\nSubject: Senza Ccn\nMessage-ID: <b@x>\n\nTesto.\n");
    const localmail::SendReceiveResult result = localmail::SendAndReceive();
    // The reports follow the Outbox names here: index 0 is 1.M1P1Q1.host, index 1 is
    // 2.M1P1Q1.host.
    ASSERT_EQ(result.reports.size(), 2u);
    EXPECT_EQ(result.reports[0].outcome, localmail::Outcome::Refused);
    EXPECT_EQ(result.reports[0].reason,
              "con un account PEC non si può inviare in copia nascosta (Ccn), le regole della PEC lo vietano: togliere i "
              "destinatari in Ccn o metterli in Cc");
    EXPECT_EQ(result.reports[1].outcome, localmail::Outcome::Sent);
    // only the second left, once, with the receipt asked and the read receipt too
    EXPECT_FALSE(Called(2));
    // The message that left is the second in the Outbox but the first call, because the refused
    // one never reached sendmail.
    const ParsedMessage sent = ParseMessage(Input(1));
    EXPECT_EQ(sent.Header("subject"), "Senza Ccn");
    // No pec-ricevuta is set, so "completa" is what pec = si gives by itself. The read receipt
    // goes to the address in from, without its display name.
    EXPECT_EQ(sent.Header("x-tiporicevuta"), "completa");
    EXPECT_EQ(sent.Header("disposition-notification-to"), "<protocollo@pec.example.it>");
    ASSERT_EQ(Files(".Non inviati", "cur").size(), 1u);
    EXPECT_NE(ReadBytes(FolderPath(".Non inviati") + "/cur/" + Files(".Non inviati", "cur").front()).find("Ccn"),
              std::string::npos);
}

TEST_F(Requests, NothingAskedByDefaultAndTheKindOfReceiptAsSet)
{
    // Without pec = si the same kind of Bcc that is refused above does not stop the message.
    Use("");
    Queued("1.M1P1Q1.host", "To: roma@sedi.it\nBcc: archivio@sedi.it\nSubject: Prova\n\nTesto.\n");
    EXPECT_EQ(localmail::SendAndReceive().sent, 1);
    const ParsedMessage plain = ParseMessage(Input(1));
    EXPECT_EQ(plain.Header("x-tiporicevuta"), "");
    EXPECT_EQ(plain.Header("disposition-notification-to"), "");

    // The settings are written again between two runs of the same process, and the next run must
    // go by the new ones.
    Use("pec = si\npec-ricevuta = breve\n");
    Queued("2.M1P1Q1.host", "To: roma@pec.sedi.it\nX-Tiporicevuta: sintetica\nSubject: Sua\n\nTesto.\n");
    Queued("3.M1P1Q1.host", "To: roma@pec.sedi.it\nSubject: Breve\n\nTesto.\n");
    // sent counts this run alone, while the recorded inputs go on from the first run, hence 2 and
    // 3 below.
    EXPECT_EQ(localmail::SendAndReceive().sent, 2);
    EXPECT_EQ(ParseMessage(Input(2)).Header("x-tiporicevuta"), "sintetica"); // the message's own stays
    EXPECT_EQ(ParseMessage(Input(3)).Header("x-tiporicevuta"), "breve");
}

TEST_F(Requests, TheRunReadsWhatCameBackAfterSending)
{
    Use("");
    // Two recipients, of whom the bounce below names one, so the outcome has to be kept by
    // recipient and not by message.
    Queued("1.M1P1Q1.host", "To: roma@sedi.it, forli@sedi.it\nSubject: Circolare\nMessage-ID: <c1@ufficio.it>\n\nTesto.\n");
    EXPECT_EQ(localmail::SendAndReceive().sent, 1);
    // the local mail system's bounce, delivered into the Inbox
    WriteBytes(maildir_ + "/new/9.M1P1Q1.host",
               "From: MAILER-DAEMON@sedi.it (Mail Delivery System)\nTo: protocollo@pec.example.it\n"
               "Subject: Undelivered Mail Returned to Sender\nMessage-ID: <b1@sedi.it>\nMIME-Version: 1.0\n"
               "Content-Type: multipart/report; report-type=delivery-status; boundary=\"B\"\n\n"
               "--B\nContent-Type: text/plain\n\nI'm sorry.\n--B\nContent-Type: message/delivery-status\n\n"
               "Reporting-MTA: dns; sedi.it\n\nFinal-Recipient: rfc822; forli@sedi.it\nAction: failed\nStatus: 5.1.1\n"
               "Diagnostic-Code: X-Postfix; unknown user: \"forli\"\n\n"
               "--B\nContent-Type: text/rfc822-headers\n\nMessage-ID: <c1@ufficio.it>\nSubject: Circolare\n\n--B--\n");
    const localmail::SendReceiveResult result = localmail::SendAndReceive();
    EXPECT_EQ(result.received.Arrived(), 1);
    // The words in brackets are the Diagnostic-Code without its "X-Postfix;" type; the bare status
    // 5.1.1 is not shown beside them.
    EXPECT_EQ(localmail::ClosingLines(result),
              (std::vector<std::string>{"Messaggi arrivati: 1",
                                        "Ricevute: 1 non consegnato (forli@sedi.it: unknown user: \"forli\")"}));
    // A store opened after the run, so the checks see what the run left on disk.
    const maildir::OutcomeStore store(maildir_);
    // An outcome is found by the name the message had in the Outbox together with one recipient's
    // address. The assertion stops the test before the next line would dereference a null pointer.
    ASSERT_NE(store.Find("1.M1P1Q1.host", "forli@sedi.it"), nullptr);
    EXPECT_EQ(store.Find("1.M1P1Q1.host", "forli@sedi.it")->state, maildir::OutcomeState::Failed);
    EXPECT_EQ(store.Find("1.M1P1Q1.host", "roma@sedi.it"), nullptr); // "Inviato": nothing more is known
    EXPECT_TRUE(fs::exists(maildir_ + "/new/9.M1P1Q1.host")); // kept where it came
}

} // namespace
