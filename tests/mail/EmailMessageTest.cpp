#include "mail/EmailMessage.h"

#include "platform/mailclient/MailClient.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using EmailMessage::ComposeResult;
using Log = std::vector<std::string>;

// The separator the routines put between a folder and a file name.
#ifdef _WIN32
#define SEP "\\"
#else
#define SEP "/"
#endif

namespace {

// A mail client that writes every call into a shared log and fails the one
// call named in failAt (matched on the part before "(").
struct Recorder {
    Log log;
    std::string failAt;

    void Call(const std::string& call)
    {
        log.push_back(call);
        if (call.substr(0, call.find('(')) == failAt)
            throw mailclient::Error("guasto in " + failAt);
    }
};

class FakeFolder : public mailclient::Folder {
public:
    explicit FakeFolder(std::shared_ptr<Recorder> recorder) : recorder_(std::move(recorder)) {}
    void Display() override { recorder_->Call("Display"); }

private:
    std::shared_ptr<Recorder> recorder_;
};

class FakeNameSpace : public mailclient::NameSpace {
public:
    explicit FakeNameSpace(std::shared_ptr<Recorder> recorder) : recorder_(std::move(recorder)) {}
    std::shared_ptr<mailclient::Folder> GetDefaultFolder(int folderType) override
    {
        recorder_->Call("GetDefaultFolder(" + std::to_string(folderType) + ")");
        return std::make_shared<FakeFolder>(recorder_);
    }

private:
    std::shared_ptr<Recorder> recorder_;
};

class FakeRecipients : public mailclient::Recipients {
public:
    explicit FakeRecipients(std::shared_ptr<Recorder> recorder) : recorder_(std::move(recorder)) {}
    void Add(const std::string& address) override { recorder_->Call("Recipients.Add(" + address + ")"); }

private:
    std::shared_ptr<Recorder> recorder_;
};

class FakeAttachments : public mailclient::Attachments {
public:
    explicit FakeAttachments(std::shared_ptr<Recorder> recorder) : recorder_(std::move(recorder)) {}
    void Add(const std::string& source, int type, int position, const std::string& displayName) override
    {
        recorder_->Call("Attachments.Add(" + source + "|" + std::to_string(type) + "|" + std::to_string(position) +
                        "|" + displayName + ")");
    }

private:
    std::shared_ptr<Recorder> recorder_;
};

class FakeMailItem : public mailclient::MailItem {
public:
    explicit FakeMailItem(std::shared_ptr<Recorder> recorder) : recorder_(std::move(recorder)) {}
    std::shared_ptr<mailclient::Recipients> Recipients() override
    {
        recorder_->Call("Recipients");
        return std::make_shared<FakeRecipients>(recorder_);
    }
    void SetSubject(const std::string& subject) override { recorder_->Call("SetSubject(" + subject + ")"); }
    void SetBody(const std::string& body) override { recorder_->Call("SetBody(" + body + ")"); }
    void SetImportance(int importance) override
    {
        recorder_->Call("SetImportance(" + std::to_string(importance) + ")");
    }
    std::shared_ptr<mailclient::Attachments> Attachments() override
    {
        recorder_->Call("Attachments");
        return std::make_shared<FakeAttachments>(recorder_);
    }
    void Save() override { recorder_->Call("Save"); }
    void Send() override { recorder_->Call("Send"); }

private:
    std::shared_ptr<Recorder> recorder_;
};

class FakeApplication : public mailclient::Application {
public:
    explicit FakeApplication(std::shared_ptr<Recorder> recorder) : recorder_(std::move(recorder)) {}
    std::shared_ptr<mailclient::NameSpace> GetNamespace(const std::string& type) override
    {
        recorder_->Call("GetNamespace(" + type + ")");
        return std::make_shared<FakeNameSpace>(recorder_);
    }
    std::shared_ptr<mailclient::MailItem> CreateItem(int itemType) override
    {
        recorder_->Call("CreateItem(" + std::to_string(itemType) + ")");
        return std::make_shared<FakeMailItem>(recorder_);
    }

private:
    std::shared_ptr<Recorder> recorder_;
};

struct FailureCase {
    std::string failingCall;
    std::string operation;
};

class EmailMessageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mailclient::RegisterClass(EmailMessage::kApplicationClass, [this] {
            recorder_->Call("CreateObject");
            auto application = std::make_shared<FakeApplication>(recorder_);
            lastApplication_ = application;
            return application;
        });
    }
    void TearDown() override { mailclient::UnregisterClass(EmailMessage::kApplicationClass); }

    const Log& Calls() const { return recorder_->log; }
    void FailAt(const std::string& call) { recorder_->failAt = call; }
    void ClearLog() { recorder_->log.clear(); }

    // Each case fails one call of a run that reaches every operation of fullSequence.
    void ExpectStopsAt(const std::vector<FailureCase>& cases, const Log& fullSequence,
                       const std::function<ComposeResult()>& run)
    {
        for (const FailureCase& c : cases) {
            SCOPED_TRACE(c.failingCall);
            ClearLog();
            FailAt(c.failingCall);
            const ComposeResult result = run();
            EXPECT_EQ(result.outcome, ComposeResult::Outcome::Stopped);
            EXPECT_FALSE(result.Composed());
            EXPECT_EQ(result.operation, c.operation);
            EXPECT_EQ(result.message, "guasto in " + c.failingCall);
            EXPECT_EQ(result.saved, c.failingCall == "Send"); // only a failed submission leaves a saved item
            // The failing call is the last one made, and what came before it is the usual order.
            ASSERT_FALSE(Calls().empty());
            EXPECT_EQ(Calls().back().substr(0, Calls().back().find('(')), c.failingCall);
            ASSERT_LE(Calls().size(), fullSequence.size());
            EXPECT_EQ(Calls(), Log(fullSequence.begin(), fullSequence.begin() + static_cast<long>(Calls().size())));
        }
    }

    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
    std::weak_ptr<mailclient::Application> lastApplication_;
};

const Log kComposeHead = {"CreateObject", "GetNamespace(MAPI)", "GetDefaultFolder(6)", "CreateItem(0)",
                          "Recipients",   "Recipients.Add(a@b.it)", "SetSubject(Oggetto)", "SetBody(Testo)"};

Log Concat(Log head, const Log& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST_F(EmailMessageTest, ShowMailInboxDisplaysTheInbox)
{
    const EmailMessage::ShowResult result = EmailMessage::ShowMailInbox();
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(Calls(), (Log{"CreateObject", "GetNamespace(MAPI)", "GetDefaultFolder(6)", "Display"}));
}

struct ComposeCase {
    const char* name;
    bool highPriority;
    std::string attachmentPath;
    bool sendWithoutReview;
    Log tail;
    ComposeResult::Outcome outcome;
};

TEST_F(EmailMessageTest, ComposeMailCallsInOrder)
{
    using Outcome = ComposeResult::Outcome;
    const std::vector<ComposeCase> cases = {
        {"plain, saved for review", false, "", false, {"Save"}, Outcome::Saved},
        {"high priority and submitted", true, "", true, {"SetImportance(2)", "Save", "Send"}, Outcome::Submitted},
        {"attachment as given, untrimmed",
         false,
         " /cartella/RM001 a.pdf ",
         false,
         {"Attachments", "Attachments.Add( /cartella/RM001 a.pdf |1|1|)", "Save"},
         Outcome::Saved},
        {"path of only spaces adds no attachment", true, "    ", true, {"SetImportance(2)", "Save", "Send"},
         Outcome::Submitted},
    };
    for (const ComposeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLog();
        const ComposeResult result =
            EmailMessage::ComposeMail("a@b.it", "Oggetto", "Testo", c.attachmentPath, c.highPriority, c.sendWithoutReview);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_TRUE(result.Composed());
        EXPECT_TRUE(result.saved);
        EXPECT_EQ(Calls(), Concat(kComposeHead, c.tail));
    }
}

TEST_F(EmailMessageTest, ComposeMailWithFilesAttachesEachSelectedFileInOrder)
{
    struct Case {
        const char* name;
        std::string folder;
        std::vector<std::string> names;
        Log attachments;
    };
    const std::vector<Case> cases = {
        {"three files at positions 0, 1, 2",
         "/dati/pagina1",
         {"b.pdf", "a.pdf", "città.txt"},
         {"Attachments.Add(/dati/pagina1" SEP "b.pdf|1|0|/dati/pagina1" SEP "b.pdf)",
          "Attachments.Add(/dati/pagina1" SEP "a.pdf|1|1|/dati/pagina1" SEP "a.pdf)",
          "Attachments.Add(/dati/pagina1" SEP "città.txt|1|2|/dati/pagina1" SEP "città.txt)"}},
        {"folder at the root gets no doubled separator", "/", {"x.pdf"}, {"Attachments.Add(/x.pdf|1|0|/x.pdf)"}},
        {"no file selected", "/dati", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLog();
        const ComposeResult result =
            EmailMessage::ComposeMailWithFiles("a@b.it", "Oggetto", "Testo", false, false, c.folder, c.names);
        EXPECT_EQ(result.outcome, ComposeResult::Outcome::Saved);
        EXPECT_EQ(Calls(), Concat(Concat(kComposeHead, Concat({"Attachments"}, c.attachments)), {"Save"}));
    }
}

TEST_F(EmailMessageTest, ComposeMailWithFilesHonoursPriorityAndReview)
{
    const ComposeResult result =
        EmailMessage::ComposeMailWithFiles("a@b.it", "Oggetto", "Testo", true, true, "/d", {"a.pdf"});
    EXPECT_EQ(result.outcome, ComposeResult::Outcome::Submitted);
    EXPECT_EQ(Calls(), Concat(kComposeHead, {"SetImportance(2)", "Attachments", "Attachments.Add(/d" SEP "a.pdf|1|0|/d" SEP "a.pdf)",
                                             "Save", "Send"}));
}

TEST_F(EmailMessageTest, ComposeMailStopsAtTheFailingOperation)
{
    const std::vector<FailureCase> cases = {
        {"CreateObject", "avvio del programma di posta"},
        {"GetNamespace", "apertura dello spazio MAPI"},
        {"GetDefaultFolder", "apertura della Posta in arrivo"},
        {"CreateItem", "creazione del messaggio"},
        {"Recipients", "aggiunta del destinatario"},
        {"Recipients.Add", "aggiunta del destinatario"},
        {"SetSubject", "impostazione dell'oggetto"},
        {"SetBody", "impostazione del testo"},
        {"SetImportance", "impostazione della priorità alta"},
        {"Attachments", "aggiunta dell'allegato"},
        {"Attachments.Add", "aggiunta dell'allegato"},
        {"Save", "salvataggio"},
        {"Send", "invio"},
    };
    const Log full = Concat(kComposeHead, {"SetImportance(2)", "Attachments", "Attachments.Add(/d/a.pdf|1|1|)", "Save",
                                           "Send"});
    ExpectStopsAt(cases, full,
                  [] { return EmailMessage::ComposeMail("a@b.it", "Oggetto", "Testo", "/d/a.pdf", true, true); });
}

TEST_F(EmailMessageTest, ComposeMailWithFilesStopsAtTheFailingOperation)
{
    const std::vector<FailureCase> cases = {
        {"CreateObject", "avvio del programma di posta"},
        {"GetNamespace", "apertura dello spazio MAPI"},
        {"GetDefaultFolder", "apertura della Posta in arrivo"},
        {"CreateItem", "creazione del messaggio"},
        {"Recipients.Add", "aggiunta del destinatario"},
        {"SetImportance", "impostazione della priorità alta"},
        {"Attachments", "aggiunta dell'allegato"},
        // the first file fails: the second is never added
        {"Attachments.Add", "aggiunta dell'allegato"},
        {"Save", "salvataggio"},
        {"Send", "invio"},
    };
    const Log full = Concat(kComposeHead, {"SetImportance(2)", "Attachments", "Attachments.Add(/d" SEP "a|1|0|/d" SEP "a)",
                                           "Attachments.Add(/d" SEP "b|1|1|/d" SEP "b)", "Save", "Send"});
    ExpectStopsAt(cases, full, [] {
        return EmailMessage::ComposeMailWithFiles("a@b.it", "Oggetto", "Testo", true, true, "/d", {"a", "b"});
    });
}

TEST_F(EmailMessageTest, ShowMailInboxReportsTheFailingOperation)
{
    const std::vector<FailureCase> cases = {
        {"CreateObject", "avvio del programma di posta"},
        {"GetNamespace", "apertura dello spazio MAPI"},
        {"GetDefaultFolder", "apertura della Posta in arrivo"},
        {"Display", "visualizzazione della Posta in arrivo"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.failingCall);
        ClearLog();
        FailAt(c.failingCall);
        const EmailMessage::ShowResult result = EmailMessage::ShowMailInbox();
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.operation, c.operation);
        EXPECT_EQ(result.message, "guasto in " + c.failingCall);
        EXPECT_EQ(Calls().back().substr(0, Calls().back().find('(')), c.failingCall);
    }
}

TEST_F(EmailMessageTest, NoMailClientRegisteredIsAStopNotAnException)
{
    mailclient::UnregisterClass(EmailMessage::kApplicationClass);
    const ComposeResult result = EmailMessage::ComposeMail("a@b.it", "Oggetto", "Testo", "", false, false);
    EXPECT_EQ(result.outcome, ComposeResult::Outcome::Stopped);
    EXPECT_EQ(result.operation, "avvio del programma di posta");
    EXPECT_FALSE(result.message.empty());
    EXPECT_FALSE(EmailMessage::ShowMailInbox().ok);
}

class NullApplication : public mailclient::Application {
public:
    std::shared_ptr<mailclient::NameSpace> GetNamespace(const std::string&) override { return nullptr; }
    std::shared_ptr<mailclient::MailItem> CreateItem(int) override { return nullptr; }
};

TEST_F(EmailMessageTest, AClientAnsweringWithNoObjectIsAStop)
{
    mailclient::RegisterClass(EmailMessage::kApplicationClass, [] { return std::make_shared<NullApplication>(); });
    const ComposeResult result = EmailMessage::ComposeMail("a@b.it", "Oggetto", "Testo", "", false, false);
    EXPECT_EQ(result.outcome, ComposeResult::Outcome::Stopped);
    EXPECT_EQ(result.operation, "apertura dello spazio MAPI");
}

// MailApp is observed through the life of the application it refers to.
TEST_F(EmailMessageTest, ShowMailInboxKeepsTheApplication)
{
    ASSERT_TRUE(EmailMessage::ShowMailInbox().ok);
    EXPECT_FALSE(lastApplication_.expired());
}

TEST_F(EmailMessageTest, CompletedComposeMailReleasesTheApplication)
{
    ASSERT_TRUE(EmailMessage::ShowMailInbox().ok);
    const std::weak_ptr<mailclient::Application> shown = lastApplication_;
    ASSERT_TRUE(EmailMessage::ComposeMail("a@b.it", "Oggetto", "Testo", "", false, false).Composed());
    EXPECT_TRUE(shown.expired()); // replaced in step 1
    EXPECT_TRUE(lastApplication_.expired()); // cleared at the end
}

TEST_F(EmailMessageTest, StoppedComposeMailKeepsTheApplication)
{
    for (const char* failing : {"Recipients.Add", "Save", "Send"}) {
        SCOPED_TRACE(failing);
        FailAt(failing);
        ASSERT_FALSE(EmailMessage::ComposeMail("a@b.it", "Oggetto", "Testo", "", false, true).Composed());
        EXPECT_FALSE(lastApplication_.expired());
    }
}

TEST_F(EmailMessageTest, ComposeMailFailingToStartKeepsThePreviousApplication)
{
    ASSERT_TRUE(EmailMessage::ShowMailInbox().ok);
    const std::weak_ptr<mailclient::Application> shown = lastApplication_;
    FailAt("CreateObject");
    ASSERT_FALSE(EmailMessage::ComposeMail("a@b.it", "Oggetto", "Testo", "", false, false).Composed());
    EXPECT_FALSE(shown.expired());
}

TEST_F(EmailMessageTest, ComposeMailWithFilesLeavesMailAppAsItWas)
{
    ASSERT_TRUE(EmailMessage::ShowMailInbox().ok);
    const std::weak_ptr<mailclient::Application> shown = lastApplication_;
    ASSERT_TRUE(EmailMessage::ComposeMailWithFiles("a@b.it", "Oggetto", "Testo", false, false, "/d", {"a"}).Composed());
    EXPECT_FALSE(shown.expired());
    EXPECT_TRUE(lastApplication_.expired()); // its own reference, released

    // Also when it stops: its own reference never lands in MailApp.
    FailAt("Save");
    ASSERT_FALSE(EmailMessage::ComposeMailWithFiles("a@b.it", "Oggetto", "Testo", false, false, "/d", {"a"}).Composed());
    EXPECT_FALSE(shown.expired());
    EXPECT_TRUE(lastApplication_.expired());
}

} // namespace
