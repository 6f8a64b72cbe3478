#include "platform/mailclient/MailClient.h"
#include "platform/transport/Imap.h"

#include "common/Dovecot.h"
#include "common/SavedVariable.h"
#include "common/StoreFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace {

using transport::ImapAccount;
using transport::Settings;

std::string Message(const std::string& id, const std::string& subject)
{
    return "From: Ufficio <protocollo@example.it>\nTo: roma@sedi.example\nSubject: " + subject + "\nMessage-ID: <" + id
        + ">\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n\nTesto di " + subject + ".\n";
}

class Imap : public StoreFixture {
protected:
    Settings Account() const
    {
        Settings settings;
        settings.imap = dovecot_.Url();
        settings.imapUser = Dovecot::User;
        settings.imapCaFile = dovecot_.CaFile();
        settings.timeoutSeconds = 10;
        return settings;
    }

    Dovecot dovecot_;
};

std::vector<std::string> Subjects(const std::vector<ServerMessage>& messages)
{
    std::vector<std::string> subjects;
    for (const ServerMessage& m : messages)
        subjects.push_back(m.subject);
    return subjects;
}

TEST_F(Imap, DraftsAreReplacedAndSentCopiesFiledOnceWhereverTheServerKeepsThem)
{
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* drafts;
        const char* sent;
    };
    const Case cases[] = {
        {"special-use", {"--mailbox", "Drafts=\\Drafts", "--mailbox", "Sent=\\Sent"}, "Drafts", "Sent"},
        // the attribute wins over a folder that only has the name
        {"special-use under other names",
         {"--mailbox", "Drafts", "--mailbox", "Brouillons=\\Drafts", "--mailbox", "Sent", "--mailbox", "Envoy=\\Sent"},
         "Brouillons", "Envoy"},
        {"Italian names, no attributes", {"--mailbox", "Bozze", "--mailbox", "Posta inviata"}, "Bozze", "Posta inviata"},
        // without UIDPLUS the old copy goes by EXPUNGE
        {"no UIDPLUS", {"--mailbox", "Drafts=\\Drafts", "--mailbox", "Sent=\\Sent", "--no-uidplus"}, "Drafts", "Sent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dovecot server;
        server.Start(c.options);
        Settings settings = Account();
        settings.imap = server.Url();
        settings.imapCaFile = server.CaFile();
        {
            ImapAccount account(settings, Dovecot::Password);
            account.ReplaceDraft("altra@sedi.example", Message("altra@sedi.example", "Altra bozza"));
            account.ReplaceDraft("roma@sedi.example", Message("roma@sedi.example", "Prima stesura"));
            account.ReplaceDraft("roma@sedi.example", Message("roma@sedi.example", "Seconda stesura"));
            EXPECT_TRUE(account.HasDraft("roma@sedi.example"));
            EXPECT_FALSE(account.HasDraft("mai@sedi.example"));
            account.FileSent("roma@sedi.example", Message("roma@sedi.example", "Seconda stesura"));
            account.FileSent("roma@sedi.example", Message("roma@sedi.example", "Seconda stesura"));
            account.RemoveDraft("roma@sedi.example");
            EXPECT_FALSE(account.HasDraft("roma@sedi.example"));
        }
        const std::vector<ServerMessage> drafts = server.Messages(c.drafts);
        EXPECT_EQ(Subjects(drafts), std::vector<std::string>{"Altra bozza"});
        for (const ServerMessage& m : drafts)
            EXPECT_TRUE(m.Has("\\Draft")) << m.subject;
        const std::vector<ServerMessage> sent = server.Messages(c.sent);
        ASSERT_EQ(Subjects(sent), std::vector<std::string>{"Seconda stesura"});
        EXPECT_TRUE(sent[0].Has("\\Seen"));
        EXPECT_FALSE(sent[0].Has("\\Draft"));
        EXPECT_EQ(sent[0].messageId, "<roma@sedi.example>");
        EXPECT_EQ(sent[0].body, "Testo di Seconda stesura.\n");
    }
}

TEST_F(Imap, TheConnectionTestNamesTheFoldersItFound)
{
    dovecot_.Start({"--mailbox", "Bozze=\\Drafts", "--mailbox", "Posta inviata"});
    ImapAccount account(Account(), Dovecot::Password);
    const std::string said = account.Test();
    for (const char* part : {"localhost", "cifrata e con certificato verificato", "protocollo", "\"Bozze\"", "\"Posta inviata\""})
        EXPECT_NE(said.find(part), std::string::npos) << said;

    // names beyond ASCII travel in modified UTF-7 and are shown as written
    dovecot_.Start({"--mailbox", "Bozze è=\\Drafts", "--mailbox", "Posta & co.=\\Sent"});
    const std::string international = ImapAccount(Account(), Dovecot::Password).Test();
    for (const char* part : {"Bozze in \"Bozze è\"", "posta inviata in \"Posta & co.\""})
        EXPECT_NE(international.find(part), std::string::npos) << international;

    dovecot_.Start({"--mailbox", "Bozze=\\Drafts"});
    try {
        ImapAccount(Account(), Dovecot::Password).Test();
        ADD_FAILURE() << "no sent folder, yet the test passed";
    } catch (const mailclient::Error& error) {
        EXPECT_NE(std::string(error.what()).find("posta inviata"), std::string::npos) << error.what();
    }
}

TEST_F(Imap, NothingIsAppendedWithoutAVerifiedServerAndTheRightPassword)
{
    dovecot_.Start();
    Dovecot other; // its certificate is not the server's
    struct Case {
        const char* name;
        Settings settings;
        std::string password;
        const char* said;
    };
    Settings stranger = Account();
    stranger.imapCaFile = other.CaFile();
    const Case cases[] = {
        {"unknown certificate", stranger, Dovecot::Password, "certificato"},
        {"wrong password", Account(), "non questa", "rifiutato"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImapAccount account(c.settings, c.password);
        try {
            account.ReplaceDraft("roma@sedi.example", Message("roma@sedi.example", "Bozza"));
            ADD_FAILURE() << "appended";
        } catch (const mailclient::Error& error) {
            EXPECT_NE(std::string(error.what()).find(c.said), std::string::npos) << error.what();
            EXPECT_EQ(std::string(error.what()).find(Dovecot::Password), std::string::npos) << error.what();
        }
        // the session is given up: the next call fails at once with the same reason
        EXPECT_THROW(account.HasDraft("roma@sedi.example"), mailclient::Error);
    }
    EXPECT_TRUE(dovecot_.Messages("Drafts").empty());
}

TEST_F(Imap, AServerThatIsDownFailsAtOnceAndEveryLaterCallToo)
{
    dovecot_.Start();
    Settings settings = Account();
    dovecot_.Stop();
    ImapAccount account(settings, Dovecot::Password);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(account.ReplaceDraft("roma@sedi.example", Message("roma@sedi.example", "Bozza")), mailclient::Error);
    try {
        account.FileSent("roma@sedi.example", Message("roma@sedi.example", "Bozza"));
        ADD_FAILURE() << "filed";
    } catch (const mailclient::Error& error) {
        EXPECT_NE(std::string(error.what()).find("impossibile collegarsi al server IMAP localhost"), std::string::npos)
            << error.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(Imap, SettingsThatWouldSendInClearOrCarryASecretAreRefused)
{
    struct Case {
        const char* name;
        std::string url;
        bool startTls;
        const char* said; // empty: accepted
    };
    const Case cases[] = {
        {"imaps", "imaps://posta.example.it:993", true, ""},
        {"imap with STARTTLS", "imap://posta.example.it:143", true, ""},
        {"plain to loopback", "imap://127.0.0.1:143", false, ""},
        {"plain to another host", "imap://posta.example.it:143", false, "imap-starttls = no"},
        {"a user in the URL", "imaps://protocollo:segreta@posta.example.it", true, "contiene un nome utente"},
        {"another scheme", "https://posta.example.it", true, "non è valido"},
        {"a folder in the URL", "imaps://posta.example.it/INBOX", true, "non è valido"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings;
        settings.imap = c.url;
        settings.imapStartTls = c.startTls;
        settings.smtpUser = "protocollo";
        if (!*c.said) {
            EXPECT_NO_THROW(transport::CheckImapSettings(settings));
            continue;
        }
        try {
            transport::CheckImapSettings(settings);
            ADD_FAILURE() << "accepted";
        } catch (const mailclient::Error& error) {
            EXPECT_NE(std::string(error.what()).find(c.said), std::string::npos) << error.what();
        }
    }
}

TEST_F(Imap, AMessageIdThatCouldEndTheCommandIsNeverSent)
{
    dovecot_.Start();
    ImapAccount account(Account(), Dovecot::Password);
    for (const char* id : {"a@b\r\nA1 LOGOUT", "", "è@sedi.example"})
        EXPECT_THROW(account.ReplaceDraft(id, Message("x@sedi.example", "Bozza")), mailclient::Error) << id;
    // quotes and backslashes are quoted, not refused
    account.ReplaceDraft("a\"b\\c@sedi.example", Message("a\"b\\c@sedi.example", "Citata"));
    EXPECT_TRUE(account.HasDraft("a\"b\\c@sedi.example"));
    EXPECT_EQ(Subjects(dovecot_.Messages("Drafts")), std::vector<std::string>{"Citata"});
}

TEST_F(Imap, ThePasswordIsTheSmtpOneWhenTheUserIsTheSame)
{
    Settings settings;
    settings.imap = "imaps://posta.example.it:993";
    settings.smtp = "smtps://posta.example.it:465";
    settings.smtpUser = "protocollo";
    settings.smtpPasswordCommand = "printf '%s\\n' smtp";
    EXPECT_EQ(transport::ImapPassword(settings), "smtp");
    EXPECT_EQ(transport::ImapKeyringEntry(settings).url, settings.smtp);
    settings.imapPasswordCommand = "printf '%s\\n' imap";
    EXPECT_EQ(transport::ImapPassword(settings), "imap");
    // another user: its own entry, never the SMTP user's password
    settings.imapPasswordCommand.clear();
    settings.imapUser = "archivio";
    EXPECT_EQ(transport::ImapKeyringEntry(settings).url, settings.imap);
    EXPECT_EQ(transport::ImapKeyringEntry(settings).user, "archivio");
    const SavedVariable bus("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_THROW(transport::ImapPassword(settings), mailclient::Error);
}

// Dovecot's APPENDUID is always right, so a wrong one is given here to the rule itself.
TEST(ImapDrafts, OnlyTheCopiesBeforeOneAppendUidAndSearchAgreeOnAreRemoved)
{
    struct Case {
        const char* rule;
        std::optional<unsigned long> appended;
        bool uidplus;
        std::vector<unsigned long> found;
        std::vector<unsigned long> removed;
    };
    const Case cases[] = {
        {"the new copy named and found: the older ones go", 7, true, {3, 5, 7}, {3, 5}},
        {"a later Save of another client's stays", 5, true, {3, 5, 7}, {3}},
        {"an APPENDUID the SEARCH does not find: nothing goes, not even the copy just made", 9, true, {3, 5, 7}, {}},
        {"a SEARCH that misses the new copy: nothing goes", 7, true, {3, 5}, {}},
        {"no APPENDUID from a server that offers UIDPLUS: nothing goes", std::nullopt, true, {3, 5, 7}, {}},
        {"without UIDPLUS the highest found is the new one", std::nullopt, false, {3, 5, 7}, {3, 5}},
        {"nothing found", std::nullopt, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_EQ(transport::OlderCopies(c.appended, c.uidplus, c.found), c.removed);
    }
}

} // namespace
