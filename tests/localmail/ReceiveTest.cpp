/*
 * Runs the receiving half of SendAndReceive against a private Dovecot and compares the local Inbox
 * with what the server holds afterwards. SetUp starts the server and writes settings that point at
 * it; a test then appends messages, does one or more runs and reads both sides back, locally by
 * file and on the server by summary. The cases are a second server copy of a held message, a
 * message over the size limit that is later fetched whole, and a run killed part way. They also
 * check \Seen on the server, because receiving must leave the flags as the user had them.
 */
#include "MaildirFixture.h"

#include "platform/localmail/Receiving.h"
#include "platform/localmail/RunWords.h"
#include "platform/localmail/SendAndReceive.h"

#include "common/Dovecot.h"
#include "common/Process.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include <signal.h>

namespace {

// A message as another program delivers it to the account's INBOX, line ends as IMAP carries them.
std::string Mail(const std::string& id, const std::string& subject, const std::string& body = "Testo.")
{
    return "From: Sede di Roma <roma@sedi.example>\r\nTo: protocollo@example.it\r\nSubject: " + subject
        + "\r\nDate: Sat, 02 Jan 2027 10:00:00 +0100\r\nMessage-ID: <" + id
        + ">\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n";
}

// The store keeps the line ends of the system.
std::string StoreLines(std::string bytes)
{
    // The erase takes one byte, the CR, so the LF stays and a CR without an LF after it is left
    // alone.
    for (size_t at; (at = bytes.find("\r\n")) != std::string::npos;)
        bytes.erase(at, 1);
    return bytes;
}

// The user's IMAP account as a private Dovecot (read back by Python's imaplib), and the store.
class Receive : public MaildirFixture {
protected:
    // The server has to run before UseAccount, because the settings take their connection lines
    // from it.
    void SetUp() override
    {
        MaildirFixture::SetUp();
        dovecot_.Start();
        UseAccount();
    }

    // Again after Dovecot came back on another port.
    void UseAccount(const std::string& more = "") const
    {
        // The extra text goes last, directly after Dovecot's lines, so callers pass whole lines
        // with their line end, such as "ricevi-massimo = 1\n".
        WriteSettings("[mailclient]\nfrom = Ufficio Protocollo <protocollo@example.it>\ntimeout = 10\n" + dovecot_.SettingsLines()
                      + more);
    }

    // The local Inbox: each message's bytes by its file name.
    std::map<std::string, std::string> Inbox() const
    {
        // Both directories are read, so a message counts whether it is still in new or already in
        // cur. The empty folder name is the Inbox itself.
        std::map<std::string, std::string> all;
        for (const char* sub : {"new", "cur"})
            for (const std::string& name : Files("", sub))
                all[name] = ReadBytes(FolderPath("") + "/" + sub + "/" + name);
        return all;
    }

    // A multiset, so that a message stored twice shows as two equal ids; a set would hide the very
    // duplicate the tests look for.
    std::multiset<std::string> InboxIds() const
    {
        std::multiset<std::string> ids;
        for (const auto& [name, bytes] : Inbox())
            ids.insert(ParseMessage(bytes).Header("message-id"));
        return ids;
    }

    // Keyed by Message-ID, so server copies with the same id fall together and the last one listed
    // wins. Tests with such copies go through Summary and the UID instead.
    std::map<std::string, ServerSummary> OnServer() const
    {
        std::map<std::string, ServerSummary> all;
        for (const ServerSummary& message : dovecot_.Summary())
            all[message.messageId] = message;
        return all;
    }

    Dovecot dovecot_;
};

TEST_F(Receive, AServerCopyOfAMessageAlreadyHeldComesOnce)
{
    const std::string letter = Mail("a@sedi.example", "Inoltrato due volte");
    dovecot_.Append({{letter, ""}});
    ASSERT_EQ(localmail::SendAndReceive().received.Arrived(), 1);
    // the user's own client copies it back into INBOX: a new UID, the same message
    dovecot_.Append({{letter, "\\Seen"}, {Mail("b@sedi.example", "Nuovo"), ""}});
    EXPECT_EQ(localmail::SendAndReceive().received.Arrived(), 1);
    EXPECT_EQ(InboxIds(), (std::multiset<std::string>{"<a@sedi.example>", "<b@sedi.example>"}));
    // a message of the same id but other bytes is another message
    dovecot_.Append({{Mail("a@sedi.example", "Inoltrato due volte", "Corretto."), ""}});
    EXPECT_EQ(localmail::SendAndReceive().received.Arrived(), 1);
    // The UIDs follow the order of appending: 1 and 2 are the same letter, 3 is b and 4 the
    // corrected text. Only 2 was appended with \Seen, so the check fails both if receiving sets
    // the flag and if it clears it.
    for (const ServerSummary& message : dovecot_.Summary())
        EXPECT_EQ(message.Has("\\Seen"), message.uid == 2) << message.uid;
}

TEST_F(Receive, AMessageTooLargeComesWithItsHeaderAndScaricaFetchesItWhole)
{
    UseAccount("ricevi-massimo = 1\n");
    // The body is 1536 * 1024 = 1,572,864 bytes, one and a half times 1,048,576, which the notice
    // checked below gives as "1,5 MB" against the limit of 1.
    const std::string large = Mail("big@sedi.example", "Planimetrie", std::string(1536 * 1024, 'p'));
    dovecot_.Append({{large, ""}, {Mail("small@sedi.example", "Piccolo"), ""}});

    const localmail::SendReceiveResult result = localmail::SendAndReceive();
    EXPECT_EQ(result.received.Arrived(), 2);
    EXPECT_EQ(result.received.headersOnly, 1);
    std::string standIn;
    for (const auto& [name, bytes] : Inbox())
        if (ParseMessage(bytes).Header("message-id") == "<big@sedi.example>")
            standIn = FolderPath("") + "/new/" + name;
    ASSERT_FALSE(standIn.empty());
    const ParsedMessage shown = ParseMessage(ReadBytes(standIn));
    EXPECT_EQ(shown.Header("subject"), "Planimetrie");
    EXPECT_EQ(shown.Header("from"), "Sede di Roma <roma@sedi.example>");
    EXPECT_NE(shown.body.find("1,5 MB, più del limite di ricezione (ricevi-massimo = 1 MB)"), std::string::npos) << shown.body;
    // Under 4 KB there is no room for the large body, so the file can hold only the header and the
    // notice.
    EXPECT_LT(ReadBytes(standIn).size(), 4096u);
    EXPECT_TRUE(localmail::IsStandIn(standIn));
    EXPECT_FALSE(OnServer()["<big@sedi.example>"].Has("\\Seen"));

    localmail::DownloadWhole(standIn);
    EXPECT_EQ(ReadBytes(standIn), StoreLines(large));
    EXPECT_FALSE(localmail::IsStandIn(standIn));
    EXPECT_FALSE(OnServer()["<big@sedi.example>"].Has("\\Seen"));
    EXPECT_EQ(Inbox().size(), 2u);
    EXPECT_EQ(localmail::SendAndReceive().received.Arrived(), 0);
}

// The run to be killed is a process of its own, since SIGKILL would end the test as well. The
// second run happens inside the test and has to carry on from what the first left in the store.
TEST_F(Receive, KilledDuringAFetchOf2000MessagesNothingComesTwiceNothingIsLost)
{
    constexpr int count = 2000;
    std::vector<ToAppend> messages;
    std::set<std::string> ids;
    for (int i = 0; i < count; ++i) {
        const std::string id = "m" + std::to_string(i) + "@sedi.example";
        // Every third message starts as \Seen, and the body grows by one byte each time, from 2000
        // to 3999, so no two are alike.
        messages.push_back({Mail(id, "Messaggio " + std::to_string(i), std::string(2000 + i, 'm')), i % 3 == 0 ? "\\Seen" : ""});
        ids.insert("<" + id + ">");
    }
    dovecot_.Append(messages);

    // a first run (by date) of Posta, killed without warning once a third has arrived
    const pid_t run = StartProcess({POSTA_EXECUTABLE, "--invia-e-ricevi"}, temp_ + "/run.err");
    // The wait ends at 700 files or after 60 seconds, so a run that stalls cannot hang the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (StoreFixture::Files("", "new").size() < 700 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ::kill(run, SIGKILL);
    // A run that had finished before the signal would give another status, and the test stops here
    // because nothing would have been interrupted.
    ASSERT_EQ(WaitForProcess(run), 128 + SIGKILL) << ReadBytes(temp_ + "/run.err");
    EXPECT_LT(StoreFixture::Files("", "new").size(), static_cast<size_t>(count));

    const localmail::SendReceiveResult result = localmail::SendAndReceive();
    EXPECT_EQ(result.received.serverFailure, "");
    std::multiset<std::string> held = InboxIds();
    // Neither check is enough alone: 2000 files could include a duplicate and lack another
    // message, and the set of ids would not show a duplicate. Together they mean that each message
    // is there exactly once.
    EXPECT_EQ(held.size(), static_cast<size_t>(count));
    EXPECT_EQ(std::set<std::string>(held.begin(), held.end()), ids);
    EXPECT_EQ(localmail::SendAndReceive().received.Arrived(), 0);
    // every \Seen as the user left it, the killed run's included
    int wrong = 0;
    // UIDs start at 1 and i at 0, hence the minus one: UID 1 is i = 0 and UID 4 is i = 3, both
    // appended with \Seen.
    for (const ServerSummary& message : dovecot_.Summary())
        wrong += message.Has("\\Seen") != ((message.uid - 1) % 3 == 0);
    EXPECT_EQ(wrong, 0);
}

} // namespace
