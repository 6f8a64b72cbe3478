#include "mail/EmailMessage.h"

#include "platform/mailclient/MailClient.h"

#include <exception>
#include <memory>
#include <optional>

namespace EmailMessage {

// What the mail client still does for a composition's save and submission.
struct Unsettled {
    std::shared_ptr<mailclient::Completion> saving;
    std::shared_ptr<mailclient::Completion> sending;
};

namespace {

// Finish and Settle both use these names, so a save or submission that fails late reads like one
// that failed at once.
const char* const kSaving = "salvataggio";
const char* const kSending = "invio";

std::shared_ptr<mailclient::Application> MailApp;

// Each step names itself before it runs, so a failure can say where the routine stopped.
class Steps {
public:
    // Keeps the pointer, not a copy: the text must outlive this object, as string literals do.
    void Begin(const char* operation) { current_ = operation; }
    const char* Current() const { return current_; }
    void MarkSaved() { saved_ = true; }
    bool Saved() const { return saved_; }
    // What the client left unfinished of the save and the submission.
    Unsettled& Left() { return left_; }
    // For the result to carry; null when nothing was left.
    std::shared_ptr<Unsettled> Unfinished() const
    {
        // The copy lives on after this object and shares the same completions, so Settle waits for
        // the very work started here.
        return left_.saving || left_.sending ? std::make_shared<Unsettled>(left_) : nullptr;
    }

private:
    const char* current_ = "";
    bool saved_ = false;
    Unsettled left_;
};

// A client that answers with no object has failed as surely as one that throws.
template <typename T>
std::shared_ptr<T> Require(std::shared_ptr<T> object)
{
    if (!object)
        throw mailclient::Error("Il programma di posta non ha restituito l'oggetto richiesto.");
    return object;
}

ClientLost LostBy(const std::error_code& code)
{
    if (code == mailclient::ClientFailure::NotStarted)
        return ClientLost::NotStarted;
    if (code == mailclient::ClientFailure::Gone)
        return ClientLost::Gone;
    return ClientLost::No;
}

ComposeResult StoppedAt(const Steps& steps, std::string message, const std::error_code& code = {})
{
    return {ComposeResult::Outcome::Stopped, steps.Current(), std::move(message), steps.Saved(), LostBy(code),
            steps.Unfinished()};
}

// Why the rest of an operation failed; nothing when it ended well.
std::optional<std::string> Failure(mailclient::Completion& completion)
{
    try {
        completion.Wait();
        return std::nullopt;
    } catch (const std::exception& error) {
        return std::string(error.what());
    } catch (...) {
        return std::string("errore sconosciuto");
    }
}

bool HasNonSpace(const std::string& text)
{
    // Only ' ' counts as a space: a text of three spaces gives false, a lone tab gives true.
    return text.find_first_not_of(' ') != std::string::npos;
}

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// The path is also the attachment's display name, so it reads as the platform writes paths.
std::string JoinPath(const std::string& folder, const std::string& name)
{
    // A trailing '/' is accepted on both platforms, so "C:/docs/" gains no second separator, while
    // "C:\docs" and "a.txt" become "C:\docs\a.txt" on Windows.
    if (!folder.empty() && (folder.back() == kSeparator || folder.back() == '/'))
        return folder + name;
    return folder + kSeparator + name;
}

// Steps 2 to 6 of both composition routines; the caller keeps the namespace
// and the folder alive until it returns.
struct Draft {
    // Members are destroyed in reverse order, so the item's reference is released before the
    // inbox's and the namespace's.
    std::shared_ptr<mailclient::NameSpace> nameSpace;
    std::shared_ptr<mailclient::Folder> inbox;
    std::shared_ptr<mailclient::MailItem> item;
};

Draft StartDraft(Steps& steps, mailclient::Application& application, const std::string& to,
                 const std::string& subject, const std::string& body, bool highPriority)
{
    Draft draft;
    steps.Begin("apertura dello spazio MAPI");
    draft.nameSpace = Require(application.GetNamespace("MAPI"));
    steps.Begin("apertura della Posta in arrivo");
    draft.inbox = Require(draft.nameSpace->GetDefaultFolder(mailclient::olFolderInbox));
    steps.Begin("creazione del messaggio");
    draft.item = Require(application.CreateItem(mailclient::olMailItem));
    steps.Begin("aggiunta del destinatario");
    Require(draft.item->Recipients())->Add(to);
    steps.Begin("impostazione dell'oggetto");
    draft.item->SetSubject(subject);
    steps.Begin("impostazione del testo");
    draft.item->SetBody(body);
    if (highPriority) {
        steps.Begin("impostazione della priorità alta");
        draft.item->SetImportance(mailclient::olImportanceHigh);
    }
    return draft;
}

ComposeResult Finish(Steps& steps, mailclient::MailItem& item, bool sendWithoutReview)
{
    steps.Begin(kSaving);
    item.Save();
    steps.Left().saving = item.Unfinished();
    steps.MarkSaved();
    if (!sendWithoutReview)
        return {ComposeResult::Outcome::Saved, {}, {}, true, ClientLost::No, steps.Unfinished()};
    steps.Begin(kSending);
    item.Send();
    steps.Left().sending = item.Unfinished();
    return {ComposeResult::Outcome::Submitted, {}, {}, true, ClientLost::No, steps.Unfinished()};
}

} // namespace

ShowResult ShowMailInbox()
{
    Steps steps;
    try {
        steps.Begin("avvio del programma di posta");
        MailApp = mailclient::CreateObject(kApplicationClass);
        steps.Begin("apertura dello spazio MAPI");
        const auto nameSpace = Require(MailApp->GetNamespace("MAPI"));
        steps.Begin("apertura della Posta in arrivo");
        const auto inbox = Require(nameSpace->GetDefaultFolder(mailclient::olFolderInbox));
        steps.Begin("visualizzazione della Posta in arrivo");
        inbox->Display();
        return {true, {}, {}};
    } catch (const mailclient::Error& error) {
        return {false, steps.Current(), error.what(), LostBy(error.code())};
    } catch (const std::exception& error) {
        return {false, steps.Current(), error.what()};
    } catch (...) {
        return {false, steps.Current(), "errore sconosciuto"};
    }
}

void Settle(ComposeResult& result)
{
    const std::shared_ptr<Unsettled> unsettled = std::move(result.unsettled);
    if (!unsettled)
        return;
    if (unsettled->saving) {
        if (std::optional<std::string> failure = Failure(*unsettled->saving)) {
            result = {ComposeResult::Outcome::Stopped, kSaving, std::move(*failure), false, ClientLost::No, nullptr};
            return;
        }
    }
    if (unsettled->sending && result.outcome == ComposeResult::Outcome::Submitted) {
        if (std::optional<std::string> failure = Failure(*unsettled->sending))
            result = {ComposeResult::Outcome::Stopped, kSending, std::move(*failure), true, ClientLost::No, nullptr};
    }
}

ComposeResult ComposeMail(const std::string& to, const std::string& subject, const std::string& body,
                          const std::string& attachmentPath, bool highPriority, bool sendWithoutReview)
{
    Steps steps;
    try {
        steps.Begin("avvio del programma di posta");
        MailApp = mailclient::CreateObject(kApplicationClass);
        const Draft draft = StartDraft(steps, *MailApp, to, subject, body, highPriority);
        if (HasNonSpace(attachmentPath)) {
            steps.Begin("aggiunta dell'allegato");
            Require(draft.item->Attachments())->Add(attachmentPath, mailclient::olByValue, 1, "");
        }
        const ComposeResult result = Finish(steps, *draft.item, sendWithoutReview);
        MailApp.reset();
        return result;
    } catch (const mailclient::Error& error) {
        return StoppedAt(steps, error.what(), error.code());
    } catch (const std::exception& error) {
        return StoppedAt(steps, error.what());
    } catch (...) {
        return StoppedAt(steps, "errore sconosciuto");
    }
}

ComposeResult ComposeMailWithFiles(const std::string& to, const std::string& subject, const std::string& body,
                                   bool highPriority, bool sendWithoutReview, const std::string& folder,
                                   const std::vector<std::string>& selectedNames)
{
    Steps steps;
    try {
        steps.Begin("avvio del programma di posta");
        const auto application = mailclient::CreateObject(kApplicationClass);
        const Draft draft = StartDraft(steps, *application, to, subject, body, highPriority);
        steps.Begin("aggiunta dell'allegato");
        const auto attachments = Require(draft.item->Attachments());
        int position = 0;
        for (const std::string& name : selectedNames) {
            const std::string fullPath = JoinPath(folder, name);
            attachments->Add(fullPath, mailclient::olByValue, position, fullPath);
            ++position;
        }
        return Finish(steps, *draft.item, sendWithoutReview);
    } catch (const mailclient::Error& error) {
        return StoppedAt(steps, error.what(), error.code());
    } catch (const std::exception& error) {
        return StoppedAt(steps, error.what());
    } catch (...) {
        return StoppedAt(steps, "errore sconosciuto");
    }
}

} // namespace EmailMessage
