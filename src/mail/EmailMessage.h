#pragma once

#include <string>
#include <vector>

// The routines that drive the mail client, one message at a time.
// No exception leaves this module: each routine reports how it ended.
namespace EmailMessage {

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

    bool Composed() const { return outcome != Outcome::Stopped; }
};

// How ShowMailInbox ended: empty message on success.
struct ShowResult {
    bool ok = false;
    std::string message;
};

// The application class name the routines ask for.
inline constexpr const char* kApplicationClass = "Outlook.Application";

ShowResult ShowMailInbox();

// sendWithoutReview is the review switch ("Trasmetti email senza controllarla").
ComposeResult ComposeMail(const std::string& to, const std::string& subject, const std::string& body,
                          const std::string& attachmentPath, bool highPriority, bool sendWithoutReview);

// folder is the page 1 folder; selectedNames the selected file names in file-list order.
ComposeResult ComposeMailWithFiles(const std::string& to, const std::string& subject, const std::string& body,
                                   bool highPriority, bool sendWithoutReview, const std::string& folder,
                                   const std::vector<std::string>& selectedNames);


} // namespace EmailMessage
