#include "platform/localmail/RunWords.h"

#include "platform/mailclient/Text.h"

#include <algorithm>
#include <utility>

namespace localmail {
namespace {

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
    for (const auto& [outcome, word] : {std::pair{Outcome::Waiting, "in attesa"}, std::pair{Outcome::Refused, "non inviato"}}) {
        std::vector<std::pair<bool, std::string>> seen;
        for (const RecipientReport& r : each) {
            const std::string reason = RecipientWords(r);
            if (r.outcome != outcome || std::find(seen.begin(), seen.end(), std::pair{r.ownReply, reason}) != seen.end())
                continue;
            seen.push_back({r.ownReply, reason});
            // a copy: clang before 16 cannot capture a structured binding
            const Outcome wanted = outcome;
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

Wording Words(const std::vector<RecipientReport>& each, Outcome outcome)
{
    const std::vector<Part> parts = Parts(each);
    if (outcome == Outcome::Sent && std::none_of(each.begin(), each.end(), SentBefore))
        return {"inviato", ""};
    if (parts.size() == 1 && outcome != Outcome::Sent)
        return {parts.front().word + ": " + parts.front().what, parts.front().what};
    const std::string sentence = Sentence(parts);
    return {sentence, sentence};
}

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

std::string Line(const MessageReport& report)
{
    std::string line = "• " + (report.recipients.empty() ? std::string("(senza destinatari)") : report.recipients);
    if (!report.subject.empty())
        line += " — " + report.subject;
    if (!report.reason.empty())
        line += "\n    " + report.reason;
    return line;
}

} // namespace

std::string RecipientWords(const RecipientReport& r)
{
    switch (r.cause) {
    case Cause::Reply:
    case Cause::Earlier: return r.detail;
    case Cause::NotAttempted: return "non tentato: " + r.detail;
    case Cause::JournalStopped: return "non tentato: il registro degli invii non si può scrivere: " + r.detail;
    case Cause::BadHeader: return "intestazione non valida, il messaggio non si invia: " + r.detail;
    case Cause::NoRecipients: return "il messaggio non ha destinatari";
    }
    return r.detail;
}

std::string ReasonWords(const MessageReport& report)
{
    return Words(report.each, report.outcome).reason;
}

std::string OutcomeWords(const MessageReport& report)
{
    const std::string note = Note(report);
    return Words(report.each, report.outcome).line + (note.empty() ? "" : "; " + note);
}

std::string ProgressWords(int index, int total, const std::string& recipients)
{
    return "Invio " + std::to_string(index) + " di " + std::to_string(total) + ": " + recipients + " … ";
}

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

std::string RecordedRefusal(const RecipientReport& r)
{
    return r.ownReply ? "il server ha rifiutato " + r.address + ": " + RecipientWords(r) : RecipientWords(r);
}

std::vector<std::string> ServerWords(const ServerReport& report)
{
    std::vector<std::string> lines;
    if (report.filed > 0)
        lines.push_back("Copie salvate nella posta inviata del server IMAP: " + std::to_string(report.filed));
    if (report.drafts > 0)
        lines.push_back("Bozze salvate sul server IMAP: " + std::to_string(report.drafts));
    if (report.waiting > 0)
        lines.push_back("In attesa del server IMAP, saranno salvate al prossimo invio: " + std::to_string(report.waiting)
                        + (report.reason.empty() ? "" : " (" + report.reason + ")"));
    if (!report.handledElsewhere.empty()) {
        std::string line = "Non inviati da qui, la bozza è stata inviata o tolta con un altro programma di posta "
                           "(spostati in \"Non inviati\"): " + std::to_string(report.handledElsewhere.size());
        for (const std::string& subject : report.handledElsewhere)
            line += "\n• " + subject;
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> ReceiveWords(const ReceiveReport& report)
{
    std::vector<std::string> lines;
    if (!report.attempted)
        return lines;
    std::string arrived = "Messaggi ricevuti: " + std::to_string(report.arrived);
    if (report.headersOnly == 1)
        arrived += " (1 troppo grande, ricevuto con la sola intestazione: \"Scarica\" lo scarica)";
    else if (report.headersOnly > 1)
        arrived += " (" + std::to_string(report.headersOnly)
            + " troppo grandi, ricevuti con la sola intestazione: \"Scarica\" li scarica)";
    lines.push_back(arrived);
    if (!report.failed.empty())
        lines.push_back("Ricezione interrotta, il resto arriverà al prossimo invio e ricevi: " + report.failed);
    return lines;
}

std::vector<std::string> ClosingLines(const SendReceiveResult& result)
{
    std::vector<std::string> lines = ServerWords(result.server);
    const std::vector<std::string> received = ReceiveWords(result.received);
    lines.insert(lines.end(), received.begin(), received.end());
    if (!result.journalError.empty())
        lines.push_back("Invio interrotto: il registro degli invii non si può scrivere, i messaggi non registrati "
                        "restano nella posta in uscita: " + result.journalError);
    return lines;
}

int ExitStatus(const SendReceiveResult& result)
{
    if (!result.journalError.empty())
        return ExitJournal;
    if (result.loginRefused)
        return ExitLogin;
    if (result.Waiting() > 0 || result.unmoved > 0 || result.stopped || result.server.waiting > 0
        || !result.received.failed.empty())
        return ExitWaiting;
    return result.Refused() > 0 ? ExitRefused : ExitEmpty;
}

ResultBox ResultWords(const SendReceiveResult& result)
{
    std::vector<std::string> server = ServerWords(result.server);
    const std::vector<std::string> received = ReceiveWords(result.received);
    server.insert(server.end(), received.begin(), received.end());
    const bool serverClean = result.server.waiting == 0 && result.server.handledElsewhere.empty() && result.received.failed.empty();
    if (result.reports.empty() && !result.stopped) {
        const std::string nothing = "Nessun messaggio da inviare nella posta in uscita.";
        return {!serverClean, server.empty() ? nothing : nothing + "\n\n" + mailclient::Joined(server, "\n\n"), ""};
    }
    std::vector<std::string> sent, waiting, refused;
    for (const MessageReport& report : result.reports)
        (report.outcome == Outcome::Sent ? sent : report.outcome == Outcome::Waiting ? waiting : refused)
            .push_back(Line(report));
    // Each group under its headline; a long run's box shows the headlines alone.
    std::vector<std::string> parts, headlines;
    const auto add = [&](const std::string& headline, const std::vector<std::string>& lines) {
        headlines.push_back(headline);
        parts.push_back(lines.empty() ? headline : headline + "\n" + mailclient::Joined(lines, "\n"));
    };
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
    const std::string all = mailclient::Joined(parts, "\n\n");
    const bool clean = waiting.empty() && refused.empty() && !result.stopped && serverClean;
    // A long run keeps the box on screen: the whole list goes to the details.
    if (result.reports.size() > 12)
        return {!clean, mailclient::Joined(headlines, "\n") + "\n\nL'elenco completo è nei dettagli.", all};
    return {!clean, all, ""};
}

} // namespace localmail
