#pragma once

#include "platform/localmail/SendAndReceive.h"
#include "platform/maildir/Outcomes.h"

#include <string>
#include <vector>

// Every word the user reads about a send and receive, made from the run's
// values (SendAndReceive.h): the result line of each message, its reason, the
// result box, the command line's lines and its exit status, and the words a
// refusal is kept with in the journal and in X-Posta-Rifiuto.
namespace localmail {

// Exit statuses of "Posta --invia-e-ricevi".
inline constexpr int ExitEmpty = 0;    // the Outbox is empty at the end
inline constexpr int ExitWaiting = 75; // some recipient is still owed a message, or another run is sending
inline constexpr int ExitRefused = 1;  // nobody is owed anything, and some message went to "Non inviati"
inline constexpr int ExitJournal = 74; // the store or its journal cannot be used: the run stopped, a retry would not help
inline constexpr int ExitLogin = 77;   // the server refused the account's user or password: nothing was sent
inline constexpr int ExitSettings = 2; // settings error: nothing attempted

// A recipient's state after what came back: "Inviato", "Accettato dal gestore",
// "In ritardo", "Consegnato", "Non consegnato".
std::string StateWords(maildir::OutcomeState state);
inline constexpr const char* ReadWords = "Letto";         // a read receipt, shown apart
inline constexpr const char* UnmatchedWords = "non abbinata"; // a report that concerns nothing sent from here
// An ordinary mailbox a PEC message went to: its acceptance's words when the provider says none.
inline constexpr const char* OutsidePecWords = "casella non PEC: il gestore non ne dà ricevuta di consegna";
// A PEC recipient with no delivery receipt nor error after the wait (maildir::DeliveryReceiptOverdue).
inline constexpr const char* OverdueWords = "Nessuna ricevuta di consegna dopo 24 ore";

// A recipient's outcome in words: the reply, or why nothing was asked.
std::string RecipientWords(const RecipientReport& recipient);

// MessageReport::reason: "" when every recipient got it now; the words of
// the one outcome when all share it; else a part per outcome.
std::string ReasonWords(const MessageReport& report);

// The outcome of a message in words, as the result line shows it: "inviato",
// "in attesa: …", "non inviato: …", or one part per outcome when the
// recipients' differ ("inviato a a@x; in attesa: il server ha rifiutato b@x: 451 …").
std::string OutcomeWords(const MessageReport& report);

// The library's own words of a failure (MessageReport::details, ServerReport::details), as
// the command line shows them under our line and the result box in its details: indented,
// named as libcurl's; "" when there are none.
std::string LibraryWords(const std::string& details);

// The start of a message's line on the command line, before it is attempted.
std::string ProgressWords(int index, int total, const std::string& recipients);

// Why a message went to ".Non inviati": the replies of the recipients refused for good.
std::string RefusalWords(const std::vector<RecipientReport>& each);

// A refusal as the journal keeps it: with the recipient's address when the reply was its own.
std::string RecordedRefusal(const RecipientReport& recipient);

// What the run did with the IMAP account, a line each; none when nothing.
std::vector<std::string> ServerWords(const ServerReport& report);

// What came back, a line each; none when nothing came: "Messaggi arrivati: 3",
// "Ricevute: 4 consegnati, 1 non consegnato (forli@x: 550 5.1.1 …)", and
// why the reports wait when the outcome store cannot be written; why
// receiving from the IMAP account stopped.
std::vector<std::string> ReceivedWords(const ReceiveReport& received);

// The command line's lines after the messages' own: the account's (with the library's
// words under a failure, LibraryWords), then why the run stopped.
std::vector<std::string> ClosingLines(const SendReceiveResult& result);

// The exit status of "Posta --invia-e-ricevi" for a run that ended.
int ExitStatus(const SendReceiveResult& result);

// The box that ends "Invia e ricevi" in the window.
struct ResultBox {
    bool warning = false; // else information
    std::string text;
    // The whole list when the text holds only the headlines; then the library's own words
    // of the failures, which the text never holds.
    std::string details;
};
ResultBox ResultWords(const SendReceiveResult& result);

} // namespace localmail
