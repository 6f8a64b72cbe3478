#pragma once

#include <memory>
#include <string>
#include <vector>

// The routines that drive the mail client, one message at a time.
// No exception leaves this module: each routine reports how it ended.
//
// The module keeps one reference of its own, MailApp, to the mail client's
// application: ShowMailInbox sets it and keeps it; ComposeMail replaces it
// and clears it when it completes, but keeps it when it stops early;
// ComposeMailWithFiles holds a reference of its own and leaves MailApp alone.
namespace EmailMessage {

struct Unsettled;

// Whether the mail client as a whole failed: it could not be started, or it
// went away while in use. Either way nothing more can be asked of it.
enum class ClientLost {
    No,
    NotStarted,
    Gone,
};

// How one composition ended.
struct ComposeResult {
    enum class Outcome {
        Saved,     // saved among the drafts, waiting for review
        Submitted, // saved and submitted to the Outbox
        Stopped,   // a mail client operation failed; see operation and message
    };
    Outcome outcome = Outcome::Stopped;
    std::string operation; // Italian name of the operation that failed, when Stopped
    std::string message;   // the mail client's message, when Stopped
    bool saved = false;    // the item was saved: true when Saved or Submitted, and when only the submission failed
    ClientLost clientLost = ClientLost::No; // when Stopped
    // Set while the mail client still stores the message in the background:
    // the result holds only once Settle has run.
    std::shared_ptr<Unsettled> unsettled;

    bool Composed() const { return outcome != Outcome::Stopped; }
};

// How ShowMailInbox ended: ok, or the operation that failed and the client's message.
struct ShowResult {
    bool ok = false;
    std::string operation;
    std::string message;
    ClientLost clientLost = ClientLost::No;
};

// The application class name the routines ask for.
inline constexpr const char* kApplicationClass = "Outlook.Application";

ShowResult ShowMailInbox();

// Waits until the mail client has stored the composition's message, or failed
// to, and makes the result say which: a message that could not be stored
// reads as a failed save, one that could not be submitted as a failed
// submission. Nothing to do for a settled result.
void Settle(ComposeResult& result);

// sendWithoutReview is the review switch ("Trasmetti email senza controllarla").
// The attachment is added only when attachmentPath has more than spaces.
ComposeResult ComposeMail(const std::string& to, const std::string& subject, const std::string& body,
                          const std::string& attachmentPath, bool highPriority, bool sendWithoutReview);

// folder is the page 1 folder; selectedNames the selected file names in file-list order.
// Each file is attached as folder + the platform's separator + name, at positions 0, 1, 2..., named by its full path.
ComposeResult ComposeMailWithFiles(const std::string& to, const std::string& subject, const std::string& body,
                                   bool highPriority, bool sendWithoutReview, const std::string& folder,
                                   const std::vector<std::string>& selectedNames);

} // namespace EmailMessage
