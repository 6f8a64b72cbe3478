/*
 * Drives the EmailMessage routines against a mock mail client registered under kApplicationClass,
 * and checks the calls they make, the result they return and how long they keep the client's
 * application alive. Two helpers build the mock: Expecting pins the sequence of calls, Allowing
 * lets any call through except one that may be made to throw. Call sequences are lists joined by
 * Concat, so one list serves both a run that succeeds and runs that fail at a named call. Later
 * tests delay completion until Settle, or watch the application through weak pointers. TearDown
 * composes one last mail and unregisters the class.
 */
#include "mail/EmailMessage.h"

#include "platform/mailclient/MailClient.h"

#include "common/MockMailClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using EmailMessage::ComposeResult;
using Calls = std::vector<MailCall>;

// The separator the routines put between a folder and a file name.
#ifdef _WIN32
#define SEP "\\"
#else
// Has to be a string literal: the compiler joins "/d" SEP "a.pdf" into /d/a.pdf, and a std::string
// constant could not stand between two literals.
#define SEP "/"
#endif

namespace {

using namespace mailcall;

// Pairs the name of the mock call that throws with the Italian text the result must carry in
// operation. Two calls may share one text, as Recipients and Recipients.Add do.
struct FailureCase {
    std::string failingCall;
    std::string operation;
};

// Holds no client of its own: a mock is registered when a helper is called, and the test that
// called it owns the mock.
class EmailMessageTest : public ::testing::Test {
protected:
    // Runs after each test, also one left early by an ASSERT, so it relies on nothing the test set
    // up. Unregistering must come last, since ComposeMail needs the class to start the client.
    void TearDown() override
    {
        // MailApp may still hold a mock: a completed ComposeMail lets it go now, not after gmock
        // itself has gone at the program's exit.
        auto last = Allowing();
        EXPECT_TRUE(EmailMessage::ComposeMail("a@b.it", "Oggetto", "Testo", "", false, false).Composed());
        mailclient::UnregisterClass(EmailMessage::kApplicationClass);
    }

    // A client that expects exactly these calls, registered for the routines to start.
    std::unique_ptr<MockMailClient> Expecting(const Calls& calls, const std::string& failAt = "")
    {
        // Registration and expectations must both be in place before a routine runs, because gmock
        // wants expectations set before the mock is called.
        auto client = std::make_unique<MockMailClient>();
        client->RegisterAs(EmailMessage::kApplicationClass);
        ExpectCalls(*client, calls, failAt);
        return client;
    }

    // A client that allows any call; the call named failAt throws (once: each test makes it once).
    std::unique_ptr<MockMailClient> Allowing(const std::string& failAt = "")
    {
        auto client = std::make_unique<MockMailClient>();
        client->RegisterAs(EmailMessage::kApplicationClass);
        client->AllowAnyCall();
        // Must come after AllowAnyCall: gmock tries the newest matching expectation first, so the
        // throwing one wins over the general permission. Only calls of FullCompose can be picked;
        // Display, for example, is not among them and would not be made to fail.
        for (const MailCall& call : FullCompose())
            if (call.name == failAt)
                call.expect(*client, true);
        return client;
    }

    // Each case fails one call of a run that reaches every call of fullSequence:
    // the failing call is the last one made, and what came before it is the usual order.
    void ExpectStopsAt(const std::vector<FailureCase>& cases, const Calls& fullSequence,
                       const std::function<ComposeResult()>& run)
    {
        for (const FailureCase& c : cases) {
            SCOPED_TRACE(c.failingCall);
            auto client = Expecting(fullSequence, c.failingCall);
            const ComposeResult result = run();
            // For the case Save the run must give Stopped, the operation salvataggio, the message
            // "guasto in Save" and saved false. For Send it gives invio and saved true, because
            // Save had already succeeded.
            EXPECT_EQ(result.outcome, ComposeResult::Outcome::Stopped);
            EXPECT_FALSE(result.Composed());
            EXPECT_EQ(result.operation, c.operation);
            EXPECT_EQ(result.message, "guasto in " + c.failingCall);
            EXPECT_EQ(result.saved, c.failingCall == "Send"); // only a failed submission leaves a saved item
            // Checked inside the loop, so that a wrong call is reported under the trace of the
            // case that made it.
            EXPECT_TRUE(client->VerifyAndClear());
        }
    }

    // The run of ComposeMail with high priority, one attachment and submission, so that its
    // optional steps are reached too.
    static Calls FullCompose()
    {
        return Concat(ComposeHead(), {SetImportance(2), Attachments(), AddAttachment("/d/a.pdf", 1, 1, ""), Save(), Send()});
    }

    // The calls expected whatever the options are. The address, subject and text must match the
    // arguments the tests pass, so both sides have to change together.
    static Calls ComposeHead()
    {
        return {CreateObject(), GetNamespace("MAPI"), GetDefaultFolder(6), CreateItem(0),
                Recipients(),   AddRecipient("a@b.it"), SetSubject("Oggetto"), SetBody("Testo")};
    }

    // Takes head by value, so the caller's list stays as it was and the grown copy is returned.
    static Calls Concat(Calls head, const Calls& tail)
    {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    }
};

TEST_F(EmailMessageTest, ShowMailInboxDisplaysTheInbox)
{
    auto client = Expecting({CreateObject(), GetNamespace("MAPI"), GetDefaultFolder(6), Display()});
    const EmailMessage::ShowResult result = EmailMessage::ShowMailInbox();
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(client->VerifyAndClear());
}

// One run of ComposeMail. The field tail lists only the calls expected after those of ComposeHead.
struct ComposeCase {
    const char* name;
    bool highPriority;
    std::string attachmentPath;
    bool sendWithoutReview;
    Calls tail;
    ComposeResult::Outcome outcome;
};

TEST_F(EmailMessageTest, ComposeMailCallsInOrder)
{
    using Outcome = ComposeResult::Outcome;
    // The last two rows belong together: a path made only of spaces counts as no attachment, yet a
    // path with a name in it is passed on with its outer spaces intact. So the check for a blank
    // path must not alter the path itself. SetImportance(2) is expected only with high priority,
    // and Send only with sendWithoutReview, after Save.
    const std::vector<ComposeCase> cases = {
        {"plain, saved for review", false, "", false, {Save()}, Outcome::Saved},
        {"high priority and submitted", true, "", true, {SetImportance(2), Save(), Send()}, Outcome::Submitted},
        {"attachment as given, untrimmed",
         false,
         " /cartella/RM001 a.pdf ",
         false,
         {Attachments(), AddAttachment(" /cartella/RM001 a.pdf ", 1, 1, ""), Save()},
         Outcome::Saved},
        {"path of only spaces adds no attachment", true, "    ", true, {SetImportance(2), Save(), Send()},
         Outcome::Submitted},
    };
    for (const ComposeCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = Expecting(Concat(ComposeHead(), c.tail));
        const ComposeResult result =
            EmailMessage::ComposeMail("a@b.it", "Oggetto", "Testo", c.attachmentPath, c.highPriority, c.sendWithoutReview);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_TRUE(result.Composed());
        // Holds for submitted mails too, since Save comes before Send.
        EXPECT_TRUE(result.saved);
        EXPECT_TRUE(client->VerifyAndClear());
    }
}

// The attachment call differs from that of ComposeMail: it carries the zero-based position of the
// file and repeats the full path as last argument, where ComposeMail passes 1 and an empty string.
TEST_F(EmailMessageTest, ComposeMailWithFilesAttachesEachSelectedFileInOrder)
{
    struct Case {
        const char* name;
        std::string folder;
        std::vector<std::string> names;
        Calls attachments;
    };
    // Files keep the order of the selection, not of the alphabet: b.pdf gets position 0 and a.pdf
    // position 1. Folder and name are joined with SEP unless the folder already ends in a
    // separator, so "/" and "x.pdf" give "/x.pdf". With no names the message is still composed and
    // saved.
    const std::vector<Case> cases = {
        {"three files at positions 0, 1, 2",
         "/dati/pagina1",
         {"b.pdf", "a.pdf", "città.txt"},
         {AddAttachment("/dati/pagina1" SEP "b.pdf", 1, 0, "/dati/pagina1" SEP "b.pdf"),
          AddAttachment("/dati/pagina1" SEP "a.pdf", 1, 1, "/dati/pagina1" SEP "a.pdf"),
          AddAttachment("/dati/pagina1" SEP "città.txt", 1, 2, "/dati/pagina1" SEP "città.txt")}},
        {"folder at the root gets no doubled separator", "/", {"x.pdf"}, {AddAttachment("/x.pdf", 1, 0, "/x.pdf")}},
        {"no file selected", "/dati", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Attachments is expected once in each row, even with no files, and ahead of the
        // additions: the collection is fetched a single time, not once per file.
        auto client = Expecting(Concat(Concat(ComposeHead(), Concat({Attachments()}, c.attachments)), {Save()}));
        const ComposeResult result =
            EmailMessage::ComposeMailWithFiles("a@b.it", "Oggetto", "Testo", false, false, c.folder, c.names);
        EXPECT_EQ(result.outcome, ComposeResult::Outcome::Saved);
        EXPECT_TRUE(client->VerifyAndClear());
    }
}

TEST_F(EmailMessageTest, ComposeMailWithFilesHonoursPriorityAndReview)
{
    // Importance comes before the first attachment and submission after the save, the same order
    // as in ComposeMail.
    auto client = Expecting(Concat(ComposeHead(), {SetImportance(2), Attachments(), AddAttachment("/d" SEP "a.pdf", 1, 0, "/d" SEP "a.pdf"),
                                                   Save(), Send()}));
    const ComposeResult result =
        EmailMessage::ComposeMailWithFiles("a@b.it", "Oggetto", "Testo", true, true, "/d", {"a.pdf"});
    EXPECT_EQ(result.outcome, ComposeResult::Outcome::Submitted);
    EXPECT_TRUE(client->VerifyAndClear());
}

TEST_F(EmailMessageTest, ComposeMailStopsAtTheFailingOperation)
{
    // Fetching a collection and adding to it are separate calls but one operation in the result,
    // so those pairs repeat their text.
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
    // These arguments must lead through the whole of FullCompose: without the path or either flag
    // some calls would not be made, and the cases that fail them would not stop.
    ExpectStopsAt(cases, FullCompose(),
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
    // Two files give positions 0 and 1, so there is an addition left to skip when the first one
    // fails.
    const Calls full = Concat(ComposeHead(), {SetImportance(2), Attachments(), AddAttachment("/d" SEP "a", 1, 0, "/d" SEP "a"),
                                              AddAttachment("/d" SEP "b", 1, 1, "/d" SEP "b"), Save(), Send()});
    ExpectStopsAt(cases, full, [] {
        return EmailMessage::ComposeMailWithFiles("a@b.it", "Oggetto", "Testo", true, true, "/d", {"a", "b"});
    });
}

// A client that finishes the save or the submission after returning: the
// result holds only once settled, and then tells what really happened.
TEST_F(EmailMessageTest, SettleTellsWhatTheClientFinishedInTheBackground)
{
    using Outcome = ComposeResult::Outcome;
    using Log = std::vector<std::string>;
    // Stands for work the client has not finished when its call returns. Wait logs the operation
    // before it may throw, so the log also shows the wait that failed. The log is held by
    // reference and must outlive the completion.
    class LateCompletion : public mailclient::Completion {
    public:
        LateCompletion(Log& waits, std::string operation, std::string lateFailAt)
            : waits_(waits), operation_(std::move(operation)), lateFailAt_(std::move(lateFailAt))
        {
        }
        void Wait() override
        {
            waits_.push_back(operation_);
            if (lateFailAt_ == operation_)
                throw mailclient::Error("guasto tardivo in " + operation_);
        }

    private:
        Log& waits_;
        std::string operation_;
        std::string lateFailAt_;
    };
    struct Case {
        const char* name;
        bool sendWithoutReview;
        std::string failAt;     // at once
        std::string lateFailAt; // in the background
        // What Settle must have waited for, in order. Send is absent when it was not called, when
        // it failed at once, or when the wait for Save had already failed.
        Log waits;
        Outcome outcome;
        std::string operation;
        std::string message;
        bool saved;
    };
    // Take "saving fails, submitted": Save and Send both return, then Settle waits for Save, which
    // throws, and the result becomes Stopped with salvataggio and saved false, without a wait for
    // Send. Where Send is also refused at once, the late failure of Save replaces invio as the
    // reported operation, because a message that was not stored counts as a failed save.
    const std::vector<Case> cases = {
        {"saved", false, "", "", {"Save"}, Outcome::Saved, "", "", true},
        {"submitted", true, "", "", {"Save", "Send"}, Outcome::Submitted, "", "", true},
        // not stored at all: as a failed save, whatever came after it
        {"saving fails", false, "", "Save", {"Save"}, Outcome::Stopped, "salvataggio", "guasto tardivo in Save", false},
        {"saving fails, submitted", true, "", "Save", {"Save"}, Outcome::Stopped, "salvataggio",
         "guasto tardivo in Save", false},
        {"saving fails, submission refused at once", true, "Send", "Save", {"Save"}, Outcome::Stopped, "salvataggio",
         "guasto tardivo in Save", false},
        // stored, not submitted
        {"submission fails", true, "", "Send", {"Save", "Send"}, Outcome::Stopped, "invio", "guasto tardivo in Send",
         true},
        {"submission refused at once", true, "Send", "", {"Save"}, Outcome::Stopped, "invio", "guasto in Send", true},
    };
    for (const Case& c : cases) {
        for (bool withFiles : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (withFiles ? ", with files" : ""));
            auto client = Allowing(c.failAt);
            Log waits;
            // Name of the client call just made. The function set as unfinished reads it when
            // asked for a completion, so the one made after Save carries Save and the one after
            // Send carries Send.
            std::string last;
            for (const std::string operation : {"Save", "Send"}) {
                // A newer expectation would take precedence over the throwing one, and the call
                // would succeed.
                if (operation == c.failAt)
                    continue; // Allowing made it throw
                // Both branches must have one type, which holds because the mock's Save and Send
                // share a signature. With WillRepeatedly alone gmock also accepts zero calls, so
                // rows that do not send still pass.
                auto& call = operation == "Save" ? EXPECT_CALL(*client->item, Save()) : EXPECT_CALL(*client->item, Send());
                // The name is captured by copy, since the loop variable is gone by the time the
                // mock runs this.
                call.WillRepeatedly([&last, operation] { last = operation; });
            }
            client->item->unfinished = [&] {
                return std::make_shared<LateCompletion>(waits, last, c.lateFailAt);
            };
            ComposeResult result =
                withFiles ? EmailMessage::ComposeMailWithFiles("a@b.it", "Oggetto", "Testo", false,
                                                               c.sendWithoutReview, "/d", {"a"})
                          : EmailMessage::ComposeMail("a@b.it", "Oggetto", "Testo", "/d/a", false, c.sendWithoutReview);
            // Must be checked before Settle, which fills the log.
            EXPECT_TRUE(waits.empty()) << "the routine waited for the client";
            EmailMessage::Settle(result);
            EXPECT_EQ(waits, c.waits);
            EXPECT_EQ(result.outcome, c.outcome);
            EXPECT_EQ(result.operation, c.operation);
            EXPECT_EQ(result.message, c.message);
            EXPECT_EQ(result.saved, c.saved);
            // Settled once: nothing is waited for again.
            EmailMessage::Settle(result);
            EXPECT_EQ(waits, c.waits);
            EXPECT_EQ(result.outcome, c.outcome);
            // A stopped ComposeMail leaves its application in MailApp, so the mock's objects may
            // outlive this iteration. The function refers to waits and last, which end here, so it
            // must not stay behind.
            client->item->unfinished = nullptr;
        }
    }
}

TEST_F(EmailMessageTest, ShowMailInboxReportsTheFailingOperation)
{
    const std::vector<FailureCase> cases = {
        {"CreateObject", "avvio del programma di posta"},
        {"GetNamespace", "apertura dello spazio MAPI"},
        {"GetDefaultFolder", "apertura della Posta in arrivo"},
        {"Display", "visualizzazione della Posta in arrivo"},
    };
    // Written out instead of using ExpectStopsAt, whose run returns a ComposeResult: a ShowResult
    // is checked through ok, operation and message.
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.failingCall);
        auto client = Expecting({CreateObject(), GetNamespace("MAPI"), GetDefaultFolder(6), Display()}, c.failingCall);
        const EmailMessage::ShowResult result = EmailMessage::ShowMailInbox();
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.operation, c.operation);
        EXPECT_EQ(result.message, "guasto in " + c.failingCall);
        EXPECT_TRUE(client->VerifyAndClear());
    }
}

TEST_F(EmailMessageTest, NoMailClientRegisteredIsAStopNotAnException)
{
    // Makes the test independent of what ran before. With the class missing, starting the client
    // is the first operation to fail.
    mailclient::UnregisterClass(EmailMessage::kApplicationClass);
    const ComposeResult result = EmailMessage::ComposeMail("a@b.it", "Oggetto", "Testo", "", false, false);
    EXPECT_EQ(result.outcome, ComposeResult::Outcome::Stopped);
    EXPECT_EQ(result.operation, "avvio del programma di posta");
    EXPECT_FALSE(result.message.empty());
    EXPECT_FALSE(EmailMessage::ShowMailInbox().ok);
}

TEST_F(EmailMessageTest, AClientAnsweringWithNoObjectIsAStop)
{
    // Built by hand because the failure is not an exception: GetNamespace returns normally, but
    // with a null pointer. The routine must report that as a stop of the same operation.
    auto client = std::make_unique<MockMailClient>();
    client->RegisterAs(EmailMessage::kApplicationClass);
    {
        ::testing::InSequence order;
        EXPECT_CALL(client->createObject, Call());
        EXPECT_CALL(*client->application, GetNamespace("MAPI")).WillOnce(::testing::Return(nullptr));
    }
    const ComposeResult result = EmailMessage::ComposeMail("a@b.it", "Oggetto", "Testo", "", false, false);
    EXPECT_EQ(result.outcome, ComposeResult::Outcome::Stopped);
    EXPECT_EQ(result.operation, "apertura dello spazio MAPI");
    EXPECT_TRUE(client->VerifyAndClear());
}

// MailApp is observed through the life of the application it refers to: each
// start of the mail client gives a new application, and the test drops its
// own client before it looks.
TEST_F(EmailMessageTest, ShowMailInboxKeepsTheApplication)
{
    auto client = Allowing();
    ASSERT_TRUE(EmailMessage::ShowMailInbox().ok);
    // A weak pointer does not prolong the application's life, so once the test drops its client
    // only a reference kept elsewhere can stop this from expiring.
    const std::weak_ptr<mailclient::Application> shown = client->application;
    client.reset();
    EXPECT_FALSE(shown.expired());
}

TEST_F(EmailMessageTest, CompletedComposeMailReleasesTheApplication)
{
    auto first = Allowing();
    ASSERT_TRUE(EmailMessage::ShowMailInbox().ok);
    const std::weak_ptr<mailclient::Application> shown = first->application;
    // Registered before the next start, so ComposeMail gets this client, while MailApp refers to
    // the first application until then.
    auto second = Allowing();
    first.reset();
    ASSERT_TRUE(EmailMessage::ComposeMail("a@b.it", "Oggetto", "Testo", "", false, false).Composed());
    const std::weak_ptr<mailclient::Application> composed = second->application;
    second.reset();
    EXPECT_TRUE(shown.expired()); // replaced in step 1
    EXPECT_TRUE(composed.expired()); // cleared at the end
}

TEST_F(EmailMessageTest, StoppedComposeMailKeepsTheApplication)
{
    // One failure before the save, one at it and one after it: the application must stay in all
    // three. The last argument is true because Send would not be reached otherwise.
    for (const char* failing : {"Recipients.Add", "Save", "Send"}) {
        SCOPED_TRACE(failing);
        auto client = Allowing(failing);
        ASSERT_FALSE(EmailMessage::ComposeMail("a@b.it", "Oggetto", "Testo", "", false, true).Composed());
        const std::weak_ptr<mailclient::Application> stopped = client->application;
        client.reset();
        EXPECT_FALSE(stopped.expired());
    }
}

TEST_F(EmailMessageTest, ComposeMailFailingToStartKeepsThePreviousApplication)
{
    auto first = Allowing();
    ASSERT_TRUE(EmailMessage::ShowMailInbox().ok);
    const std::weak_ptr<mailclient::Application> shown = first->application;
    // The start itself fails, so there is no new application to take the place of the first.
    auto second = Allowing("CreateObject");
    first.reset();
    ASSERT_FALSE(EmailMessage::ComposeMail("a@b.it", "Oggetto", "Testo", "", false, false).Composed());
    EXPECT_FALSE(shown.expired());
}

TEST_F(EmailMessageTest, ComposeMailWithFilesLeavesMailAppAsItWas)
{
    auto first = Allowing();
    ASSERT_TRUE(EmailMessage::ShowMailInbox().ok);
    const std::weak_ptr<mailclient::Application> shown = first->application;
    auto second = Allowing();
    first.reset();
    ASSERT_TRUE(EmailMessage::ComposeMailWithFiles("a@b.it", "Oggetto", "Testo", false, false, "/d", {"a"}).Composed());
    // Taken while second is still alive, since the pointer is read from the mock.
    std::weak_ptr<mailclient::Application> own = second->application;
    second.reset();
    EXPECT_FALSE(shown.expired());
    EXPECT_TRUE(own.expired()); // its own reference, released

    // Also when it stops: its own reference never lands in MailApp.
    auto third = Allowing("Save");
    // A ComposeMail stopped at Save would keep its application; here it must expire, while the one
    // from ShowMailInbox stays.
    ASSERT_FALSE(EmailMessage::ComposeMailWithFiles("a@b.it", "Oggetto", "Testo", false, false, "/d", {"a"}).Composed());
    own = third->application;
    third.reset();
    EXPECT_FALSE(shown.expired());
    EXPECT_TRUE(own.expired());
}

} // namespace
