#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// The two send operations: one message per selected recipient, with the
// office's own file, one common file, or the files selected on page 1.
// They take what they need as arguments, tell the caller about each
// recipient before composing its message, and return what happened once every
// message is stored, or known not to be.
namespace dispatch {

// One selected entry of the list, in list order; the caller cuts the fields.
struct Recipient {
    int index = 0;    // position of the entry in the list
    QString siteCode; // as it stands, spaces included
    QString address;  // as it stands, trailing spaces included
    // Why the entry's columns give no address, empty when they do; such an entry gets no message.
    QString refused{};
    QString entry{}; // the whole line, named in the report of a refused entry
};

struct Message {
    QString subject;
    QString body;
    bool highPriority = false;
    bool sendWithoutReview = false; // submit to the Outbox instead of leaving the item for review
};

// Asked before each recipient's message with its position among the selected
// (0-based), their number and the recipient. Returning false stops the send
// there: the message before it was finished, this one is not started.
// An empty function never stops.
using Progress = std::function<bool(int done, int total, const Recipient& recipient)>;

// A recipient whose message was not composed as asked, and what happened, in Italian.
struct Problem {
    Recipient recipient;
    QString what;
};

// An office whose code matched more than one file, and the file it was given (the first).
struct FileChoice {
    Recipient recipient;
    QString fileName;
};

// The mail client as a whole failed and the send stopped there.
enum class ClientStop {
    None,
    NotStarted, // it could not be started: nothing was composed
    Gone,       // it went away in the middle: composed says how many were made
};

struct SendReport {
    int selected = 0;          // recipients handed in
    int composed = 0;          // messages saved (and submitted when asked)
    int withoutAttachment = 0; // of those, the ones that carry no file
    bool cancelled = false;    // the progress callback stopped the send
    bool noAttachment = false; // one-file mode without a file: nothing was composed
    QString inboxError;        // why the Inbox was not shown; the send went on unless clientStop says otherwise
    ClientStop clientStop = ClientStop::None;
    std::vector<Problem> problems;
    std::vector<FileChoice> severalFiles; // per-office mode only

    // Nothing to tell the user besides, perhaps, the success.
    bool NothingToTell() const;

    // Every recipient got its message as asked: nothing to report.
    bool AllComposedAsAsked() const;
};

// Each recipient gets folder + separator + the first of fileNames (file-list order)
// whose name contains its site code; with none, a message without attachment,
// reported as a problem. An office whose code is in more than one name is
// listed in severalFiles.
SendReport SendPerOffice(const std::vector<Recipient>& recipients, const QStringList& fileNames,
                         const QString& folder, const Message& message, const Progress& progress);

// Every recipient gets the file the user selected (its full path). With no
// file (empty path) nothing is composed and noAttachment is set.
SendReport SendOneFile(const std::vector<Recipient>& recipients, const QString& selectedFilePath,
                       const Message& message, const Progress& progress);

// Every recipient gets every selected file of folder, in the order given;
// with none selected, messages without attachment (counted, not a problem).
SendReport SendSelectedFiles(const std::vector<Recipient>& recipients, const QString& folder,
                             const QStringList& selectedNames, const Message& message, const Progress& progress);

// The text of the warning box. First what the send came to: the one sentence
// of a mail client that could not be started or went away, else whether the
// user stopped the send and "Messaggi formati: N di M." (with how many carry
// no file). Then, after an empty line, what happened in its order: the Inbox
// that was not shown, each problem (site code, address, what happened), each
// office that had several files.
// With shownLines, a longer list is cut to that many lines, or fewer when they
// are long (about 1,200 characters in all), and "... e altre N righe (vedi i
// dettagli)"; when the mail client failed, only the sentence is shown.
QString ProblemReportText(const SendReport& report, int shownLines = -1);

} // namespace dispatch
