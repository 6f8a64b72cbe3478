/*
 * Turns the values left by a send and receive run into the Italian text the user reads, and into
 * an exit status. Recipients' outcomes are first grouped into Parts, from which Words and
 * RefusalWords build the text for one message; RecipientWords supplies the reason that both the
 * grouping and the text rest on. ClosingLines and ResultWords share the helpers for the account's
 * copies, the received mail and the skipped files, but the first puts libcurl's words inline and
 * the second keeps them in the box's details. Nothing here keeps state or changes a report.
 * ResultWords prints MessageReport::reason as it finds it, so that field must be filled
 * beforehand.
 */
#include "platform/localmail/RunWords.h"

#include "platform/mailclient/Text.h"

#include <algorithm>
#include <utility>

namespace localmail {
namespace {

// Together with SentBefore this splits Outcome::Sent in two by cause, so a sent recipient
// satisfies exactly one of them.
bool SentNow(const RecipientReport& r)
{
    return r.outcome == Outcome::Sent && r.cause != Cause::Earlier;
}

bool SentBefore(const RecipientReport& r)
{
    return r.outcome == Outcome::Sent && r.cause == Cause::Earlier;
}

// One part of a message's sentence: "inviato a a@x", "in attesa: il server ha rifiutato b@x: 451 …".
struct Part {
    bool sent = false; // a list of addresses follows the word, not a reason
    std::string word, what;
};

// The recipients' outcomes as parts; recipients with the same reply share a part.
std::vector<Part> Parts(const std::vector<RecipientReport>& each)
{
    std::vector<Part> parts;
    // Generic over keep, so that it takes both the plain functions and the capturing lambda below.
    // Addresses come out in the order of the recipients.
    auto addresses = [&each](auto keep) {
        std::vector<std::string> chosen;
        for (const RecipientReport& r : each)
            if (keep(r))
                chosen.push_back(r.address);
        return mailclient::Joined(chosen, ", ");
    };
    const std::string now = addresses(SentNow);
    const std::string before = addresses(SentBefore);
    if (!now.empty())
        parts.push_back({true, "inviato a", now});
    if (!before.empty())
        parts.push_back({true, "già inviato prima a", before});
    // Waiting comes before refused whatever the order of the recipients, so the sentence has a
    // fixed order: sent now, sent before, waiting, refused.
    for (const auto& [outcome, word] : {std::pair{Outcome::Waiting, "in attesa"}, std::pair{Outcome::Refused, "non inviato"}}) {
        // The reasons already given a part under this outcome. ownReply belongs to the key because
        // the two kinds are worded differently: the same words as a recipient's own reply and as a
        // general reason make two parts.
        std::vector<std::pair<bool, std::string>> seen;
        for (const RecipientReport& r : each) {
            const std::string reason = RecipientWords(r);
            if (r.outcome != outcome || std::find(seen.begin(), seen.end(), std::pair{r.ownReply, reason}) != seen.end())
                continue;
            seen.push_back({r.ownReply, reason});
            // a copy: clang before 16 cannot capture a structured binding
            const Outcome wanted = outcome;
            // The first recipient with a reply collects the addresses of the others that share it,
            // and those are then skipped through seen. With b@x and c@x both waiting on their own
            // reply "451 busy", b@x makes "il server ha rifiutato b@x, c@x: 451 busy" and c@x adds
            // nothing. A reason that is not the recipient's own reply is given without addresses.
            if (r.ownReply)
                parts.push_back({false, word, "il server ha rifiutato " + addresses([&](const RecipientReport& o) {
                                            return o.outcome == wanted && o.ownReply && RecipientWords(o) == reason;
                                        }) + ": " + reason});
            else
                parts.push_back({false, word, reason});
        }
    }
    return parts;
}

// A list of addresses follows its word after a space, a reason after a colon: "inviato a a@x; in
// attesa: 451 busy". No parts give an empty string.
std::string Sentence(const std::vector<Part>& parts)
{
    std::string text;
    for (const Part& part : parts)
        text += (text.empty() ? "" : "; ") + part.word + (part.sent ? " " : ": ") + part.what;
    return text;
}

struct Wording {
    std::string line;   // as the result line shows it
    std::string reason; // the same without the leading word when one outcome holds for every recipient
};

// Makes both wordings in one place, so that the result line and the stored reason cannot disagree
// on which case applies.
Wording Words(const std::vector<RecipientReport>& each, Outcome outcome)
{
    const std::vector<Part> parts = Parts(each);
    // With everyone reached in this run the addresses add nothing. One recipient served earlier is
    // enough to go on to the full sentence, such as "inviato a a@x; già inviato prima a b@x".
    if (outcome == Outcome::Sent && std::none_of(each.begin(), each.end(), SentBefore))
        return {"inviato", ""};
    // A single part means one outcome with one reason, so the reason can stand without its leading
    // word: line "in attesa: 451 busy", reason "451 busy". Two different reasons under the same
    // outcome already make two parts and take the sentence below.
    if (parts.size() == 1 && outcome != Outcome::Sent)
        return {parts.front().word + ": " + parts.front().what, parts.front().what};
    const std::string sentence = Sentence(parts);
    return {sentence, sentence};
}

// What went wrong around the sending itself: the journal record, the move out of the Outbox, or
// both, joined by "; ". sendAgain chooses between telling the user that the next run sends the
// message again and that it will just move it. Empty when neither failed.
std::string Note(const MessageReport& report)
{
    std::string note = report.unrecorded.empty() ? "" : "l'invio non è stato registrato (" + report.unrecorded + ")";
    if (!report.unmoved.empty())
        note += std::string(note.empty() ? "" : "; ")
            + (report.sendAgain ? "rimasto nella posta in uscita: il prossimo invio lo spedirà di nuovo; "
                                : "rimasto nella posta in uscita, sarà spostato al prossimo invio senza inviarlo di nuovo: ")
            + report.unmoved;
    return note;
}

// Shared by the box's list and LibraryPart, so that an entry in the details can be matched with
// its message in the text. An empty subject leaves out the dash as well.
std::string Heading(const MessageReport& report)
{
    std::string line = "• " + (report.recipients.empty() ? std::string("(senza destinatari)") : report.recipients);
    if (!report.subject.empty())
        line += " — " + report.subject;
    return line;
}

std::string Line(const MessageReport& report)
{
    std::string line = Heading(report);
    if (!report.reason.empty())
        line += "\n    " + report.reason;
    return line;
}

} // namespace

// The switch has no default: a state without a case of its own falls through to the last return
// and reads as "Inviato", so a new state needs its case here.
std::string StateWords(maildir::OutcomeState state)
{
    switch (state) {
    case maildir::OutcomeState::Sent: return "Inviato";
    case maildir::OutcomeState::Accepted: return "Accettato dal gestore";
    case maildir::OutcomeState::Delayed: return "In ritardo";
    case maildir::OutcomeState::Delivered: return "Consegnato";
    case maildir::OutcomeState::Failed: return "Non consegnato";
    }
    return "Inviato";
}

// The result is also the key by which Parts groups recipients: any difference in detail gives a
// separate part. The last three causes have fixed words and leave detail out.
std::string RecipientWords(const RecipientReport& r)
{
    switch (r.cause) {
    case Cause::Reply:
    case Cause::Earlier: return r.detail;
    case Cause::NotAttempted: return "non tentato: " + r.detail;
    case Cause::JournalStopped: return "non tentato: il registro degli invii non si può scrivere: " + r.detail;
    case Cause::BadHeader: return "intestazione non valida, il messaggio non si invia: " + r.detail;
    case Cause::NoRecipients: return "il messaggio non ha destinatari";
    case Cause::PecBcc:
        return "con un account PEC non si può inviare in copia nascosta (Ccn), le regole della PEC lo vietano: "
               "togliere i destinatari in Ccn o metterli in Cc";
    case Cause::DraftUnsure:
        return "non tentato: la bozza non si ritrova fra le bozze del server IMAP e non si sa se è stata inviata "
               "con un altro programma di posta";
    }
    return r.detail;
}

std::string ReasonWords(const MessageReport& report)
{
    return Words(report.each, report.outcome).reason;
}

// The note is added to the line and not to the reason: a message sent but not recorded reads
// "inviato; l'invio non è stato registrato (…)" while ReasonWords still gives an empty string.
std::string OutcomeWords(const MessageReport& report)
{
    const std::string note = Note(report);
    return Words(report.each, report.outcome).line + (note.empty() ? "" : "; " + note);
}

// The indent is put once at the front, so further lines inside details start where they are.
std::string LibraryWords(const std::string& details)
{
    return details.empty() ? "" : "    libcurl: " + details;
}

// Ends with a space and no line break, leaving the line open for what is written next.
std::string ProgressWords(int index, int total, const std::string& recipients)
{
    return "Invio " + std::to_string(index) + " di " + std::to_string(total) + ": " + recipients + " … ";
}

// Filters before grouping, so that Parts yields nothing but refusals, and their leading word "non
// inviato" can be dropped without losing meaning. Recipients sent or waiting do not appear; with
// none refused the result is empty.
std::string RefusalWords(const std::vector<RecipientReport>& each)
{
    std::vector<RecipientReport> refused;
    for (const RecipientReport& r : each)
        if (r.outcome == Outcome::Refused)
            refused.push_back(r);
    std::string text;
    for (const Part& part : Parts(refused))
        text += (text.empty() ? "" : "; ") + part.what;
    return text;
}

// Uses the same phrase as Parts for a reply of the recipient's own, so a change to one wording has
// to be made in the other too.
std::string RecordedRefusal(const RecipientReport& r)
{
    return r.ownReply ? "il server ha rifiutato " + r.address + ": " + RecipientWords(r) : RecipientWords(r);
}

namespace {

// withDetails: the library's words of the failure under the line of the copies that wait.
std::vector<std::string> ServerLines(const ServerReport& report, bool withDetails)
{
    std::vector<std::string> lines;
    if (report.filed > 0)
        lines.push_back("Copie salvate nella posta inviata del server IMAP: " + std::to_string(report.filed));
    if (report.drafts > 0)
        lines.push_back("Bozze salvate sul server IMAP: " + std::to_string(report.drafts));
    // The reason and the library's words hang on this line, so they show up here only while some
    // copy waits.
    if (report.waiting > 0)
        lines.push_back("In attesa del server IMAP, saranno salvate al prossimo invio: " + std::to_string(report.waiting)
                        + (report.reason.empty() ? "" : " (" + report.reason + ")")
                        + (withDetails && !report.details.empty() ? "\n" + LibraryWords(report.details) : ""));
    if (!report.handledElsewhere.empty()) {
        std::string line = "Non inviati da qui, la bozza è stata inviata o tolta con un altro programma di posta "
                           "(spostati in \"Non inviati\"): " + std::to_string(report.handledElsewhere.size());
        for (const std::string& subject : report.handledElsewhere)
            line += "\n• " + subject;
        lines.push_back(line);
    }
    return lines;
}

// The library's own words of each failure, for support: never in the box's text.
std::string LibraryPart(const SendReceiveResult& result)
{
    std::vector<std::string> lines;
    for (const MessageReport& report : result.reports)
        if (!report.details.empty())
            lines.push_back(Heading(report) + "\n" + LibraryWords(report.details));
    if (!result.server.details.empty())
        lines.push_back("• server IMAP\n" + LibraryWords(result.server.details));
    return lines.empty() ? "" : "Testo originale di libcurl, per l'assistenza:\n" + mailclient::Joined(lines, "\n");
}

} // namespace

// Passing false keeps libcurl's words out of the box's text; ResultWords brings them in through
// LibraryPart instead.
std::vector<std::string> ServerWords(const ServerReport& report)
{
    return ServerLines(report, false);
}

namespace {

// Kept apart from SkippedWords because the box of a long run shows this line without the list of
// files.
std::string SkippedHeadline(const std::vector<std::string>& skipped)
{
    return "Non letti, restano nella posta in uscita: " + std::to_string(skipped.size());
}

// The files of the Outbox that were never read, with why.
std::string SkippedWords(const std::vector<std::string>& skipped)
{
    std::string text = SkippedHeadline(skipped);
    for (const std::string& why : skipped)
        text += "\n• " + why;
    return text;
}

} // namespace

std::vector<std::string> ReceivedWords(const ReceiveReport& received)
{
    std::vector<std::string> lines;
    // The count of header-only messages is a remark within the arrivals, not an addition to them:
    // 3 arrived with 1 too large still reads "Messaggi arrivati: 3", followed by the remark.
    if (received.Arrived() > 0) {
        std::string arrived = "Messaggi arrivati: " + std::to_string(received.Arrived());
        if (received.headersOnly == 1)
            arrived += " (1 troppo grande, arrivato con la sola intestazione: \"Scarica\" lo scarica)";
        else if (received.headersOnly > 1)
            arrived += " (" + std::to_string(received.headersOnly)
                + " troppo grandi, arrivati con la sola intestazione: \"Scarica\" li scarica)";
        lines.push_back(arrived);
    } else if (received.fromServer && received.serverFailure.empty() && !received.stopped) {
        // whoever presses it to see whether the reports came back learns that the INBOX was looked at
        lines.push_back("Nessun messaggio arrivato.");
    }
    struct Count {
        const char *one, *many;
        int count = 0;
        std::vector<std::string> details = {}; // "address: words", for those the user must see to
    };
    using maildir::OutcomeState;
    // unmatched starts from the report's own total, since the loop below has no outcome to count
    // it by. The others start from zero.
    Count delivered{"consegnato", "consegnati"}, failed{"non consegnato", "non consegnati"},
        delayed{"in ritardo", "in ritardo"}, accepted{"accettato dal gestore", "accettati dal gestore"},
        read{"letto", "letti"}, unmatched{"non abbinata", "non abbinate", received.unmatched};
    for (const ReturnedReport& r : received.outcomes) {
        // A read receipt is counted as read whatever its state. An outcome that is unread and
        // merely Sent matches no counter and is skipped.
        Count* count = r.read                             ? &read
            : r.state == OutcomeState::Delivered          ? &delivered
            : r.state == OutcomeState::Failed             ? &failed
            : r.state == OutcomeState::Delayed            ? &delayed
            : r.state == OutcomeState::Accepted           ? &accepted
                                                          : nullptr;
        if (!count)
            continue;
        ++count->count;
        if (count == &failed || count == &delayed)
            count->details.push_back(r.recipient + (r.words.empty() ? "" : ": " + r.words));
    }
    std::vector<std::string> parts;
    // This list fixes the order in the sentence, and counters at zero are left out. Two delays,
    // one of them with words, read "2 in ritardo (a@x; b@x: 4.4.1)".
    for (const Count* count : {&delivered, &failed, &delayed, &accepted, &read, &unmatched})
        if (count->count > 0)
            parts.push_back(std::to_string(count->count) + " " + (count->count == 1 ? count->one : count->many)
                            + (count->details.empty() ? "" : " (" + mailclient::Joined(count->details, "; ") + ")"));
    if (!parts.empty())
        lines.push_back("Ricevute: " + mailclient::Joined(parts, ", "));
    if (!received.error.empty())
        lines.push_back("Ricevute non registrate, saranno lette al prossimo invio: " + received.error);
    if (!received.serverFailure.empty())
        lines.push_back("Ricezione dal server IMAP interrotta, si riprende al prossimo invio: " + received.serverFailure);
    if (received.stopped)
        lines.push_back("Ricezione interrotta con \"Annulla\": il resto arriva al prossimo invio.");
    return lines;
}

// An entry may hold several lines, as the skipped files and the library's words do, so entries
// cannot be counted as lines. The journal's failure comes last.
std::vector<std::string> ClosingLines(const SendReceiveResult& result)
{
    std::vector<std::string> lines = ServerLines(result.server, true);
    const std::vector<std::string> received = ReceivedWords(result.received);
    lines.insert(lines.end(), received.begin(), received.end());
    if (!result.skipped.empty())
        lines.push_back(SkippedWords(result.skipped));
    if (!result.journalError.empty())
        lines.push_back("Invio interrotto: il registro degli invii non si può scrivere, i messaggi non registrati "
                        "restano nella posta in uscita: " + result.journalError);
    return lines;
}

// The order of the tests is the rule of precedence. A journal that cannot be written outranks a
// refused login, and both outrank waiting. Waiting in turn outranks refusal: one message refused
// and another still owed gives ExitWaiting, so a caller that retries on it does not miss the
// second.
int ExitStatus(const SendReceiveResult& result)
{
    if (!result.journalError.empty())
        return ExitJournal;
    if (result.loginRefused)
        return ExitLogin;
    if (!result.received.error.empty())
        return ExitJournal;
    if (result.Waiting() > 0 || result.unmoved > 0 || result.stopped || result.server.waiting > 0
        || !result.received.serverFailure.empty() || result.received.stopped)
        return ExitWaiting;
    return result.Refused() > 0 || !result.server.handledElsewhere.empty() ? ExitRefused : ExitEmpty;
}

ResultBox ResultWords(const SendReceiveResult& result)
{
    std::vector<std::string> server = ReceivedWords(result.received);
    const std::vector<std::string> copies = ServerWords(result.server);
    server.insert(server.end(), copies.begin(), copies.end());
    const ReceiveReport& received = result.received;
    // Decides, with the messages' own outcomes, between warning and information. Copies that wait,
    // drafts handled elsewhere, receiving that failed or stopped, and delivery failures or delays
    // reported back all count against it; a read receipt does not, whatever its state.
    const bool serverClean = result.server.waiting == 0 && result.server.handledElsewhere.empty() && received.error.empty()
        && received.serverFailure.empty() && !received.stopped
        && std::none_of(received.outcomes.begin(), received.outcomes.end(), [](const ReturnedReport& r) {
               return !r.read && (r.state == maildir::OutcomeState::Failed || r.state == maildir::OutcomeState::Delayed);
           });
    // A run stopped before its first report goes on to the groups below instead, where it reads
    // "Inviati: 0" and the notice of the interruption.
    if (result.reports.empty() && !result.stopped) {
        std::vector<std::string> parts = {"Nessun messaggio da inviare nella posta in uscita."};
        parts.insert(parts.end(), server.begin(), server.end());
        if (!result.skipped.empty())
            parts.push_back(SkippedWords(result.skipped));
        return {!serverClean || !result.skipped.empty(), mailclient::Joined(parts, "\n\n"), LibraryPart(result)};
    }
    std::vector<std::string> sent, waiting, refused;
    for (const MessageReport& report : result.reports) {
        // one that reached some of its recipients now counts as sent, and is listed too where it stays
        if (report.outcome == Outcome::Sent || std::any_of(report.each.begin(), report.each.end(), SentNow))
            sent.push_back(Line(report));
        if (report.outcome != Outcome::Sent)
            (report.outcome == Outcome::Waiting ? waiting : refused).push_back(Line(report));
    }
    // Each group under its headline; a long run's box shows the headlines alone.
    std::vector<std::string> parts, headlines;
    // Fills both lists in step, so that a group in the full text has its headline in the short
    // one. Whatever is added outside this lambda has to go into both by hand, as below.
    const auto add = [&](const std::string& headline, const std::vector<std::string>& lines) {
        headlines.push_back(headline);
        parts.push_back(lines.empty() ? headline : headline + "\n" + mailclient::Joined(lines, "\n"));
    };
    // Added without a test for emptiness, unlike the two groups after it, so the box states the
    // number sent even at zero.
    add("Inviati: " + std::to_string(sent.size()), sent);
    if (!waiting.empty())
        add("In attesa, restano nella posta in uscita: " + std::to_string(waiting.size()), waiting);
    if (!refused.empty())
        add("Rifiutati, spostati in \"Non inviati\": " + std::to_string(refused.size()), refused);
    if (result.stopped) {
        parts.push_back("Invio interrotto con \"Annulla\": i messaggi non ancora tentati restano nella posta in uscita.");
        headlines.push_back("Invio interrotto con \"Annulla\".");
    }
    parts.insert(parts.end(), server.begin(), server.end());
    headlines.insert(headlines.end(), server.begin(), server.end());
    if (!result.skipped.empty()) {
        parts.push_back(SkippedWords(result.skipped));
        headlines.push_back(SkippedHeadline(result.skipped));
    }
    const std::string all = mailclient::Joined(parts, "\n\n");
    const bool clean = waiting.empty() && refused.empty() && !result.stopped && serverClean && result.skipped.empty();
    const std::string library = LibraryPart(result);
    // A long run keeps the box on screen: the whole list goes to the details.
    if (result.reports.size() > 12)
        return {!clean, mailclient::Joined(headlines, "\n") + "\n\nL'elenco completo è nei dettagli.",
                library.empty() ? all : all + "\n\n" + library};
    return {!clean, all, library};
}

} // namespace localmail
