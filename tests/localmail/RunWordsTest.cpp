/*
 * Checks the Italian words and the exit status that a finished run is turned into, using reports
 * built by hand, with no server, store or process. Small builders make the reports of recipients
 * and messages, which the tests gather into a SendReceiveResult and pass to the functions under
 * test. One group of functions words a single message from its recipients' outcomes; another words
 * the whole run, as closing lines for the command line or as a box with text and details. Many
 * strings are compared whole, so a change of wording, order or punctuation has to be made here
 * too.
 */
#include "platform/localmail/RunWords.h"

#include <gtest/gtest.h>

namespace {

using localmail::Cause;
using localmail::MessageReport;
using localmail::Outcome;
using localmail::RecipientReport;
using localmail::SendReceiveResult;

// The last value, false here and true in Own, tells whether the server's reply was for this
// recipient alone. It decides whether the words name the address or quote the reply as it stands.
RecipientReport Sent(const std::string& address, Cause cause = Cause::Reply)
{
    return {address, Outcome::Sent, cause, "", false};
}

// reply is the server's bare text. The functions under test put "il server ha rifiutato" and the
// address before it, and can then join recipients that got the same reply.
RecipientReport Own(const std::string& address, Outcome outcome, const std::string& reply)
{
    return {address, outcome, Cause::Reply, reply, true};
}

// The message's outcome is passed in and not worked out from the recipients, so the caller must
// give one that fits: in the rows below, Waiting or Refused prevails over a recipient already
// reached.
MessageReport Report(std::vector<RecipientReport> each, Outcome outcome)
{
    MessageReport report;
    report.each = std::move(each);
    report.outcome = outcome;
    return report;
}

// The rows show how the two texts relate. With one outcome for everybody, the reason is the line
// without "in attesa: " or "non inviato: "; when the recipients differ, it is the whole line; when
// everybody got the message now, it is empty.
struct LineCase {
    const char* rule;
    MessageReport report;
    const char* line;   // OutcomeWords
    const char* reason; // ReasonWords
};

TEST(RunWords, EachMessagesLineAndReasonFromItsRecipientsOutcomes)
{
    const std::string full = "No space left on device";
    // unrecorded and unmoved hold the error text of a step that failed after the sending. The
    // outcome stays Sent, so the line still begins with "inviato" and the trouble follows as a
    // further clause, while the reason stays empty.
    MessageReport unrecorded = Report({Sent("a@x")}, Outcome::Sent);
    unrecorded.unrecorded = full;
    MessageReport unmoved = Report({Sent("a@x")}, Outcome::Sent);
    unmoved.unmoved = "Permesso negato";
    // Starts as a copy of the unrecorded report, so it carries both errors, and the line has to
    // name both.
    MessageReport unmovedUnrecorded = unrecorded;
    unmovedUnrecorded.unmoved = "Permesso negato";
    // With no record and the message still in the Outbox, the next run cannot know that it was
    // sent. The line therefore says that it will go out again, where the row before promises a
    // move without sending.
    unmovedUnrecorded.sendAgain = true;
    // In a mixed line the recipients reached now stand before those reached earlier and before
    // those waiting or refused, with "; " between the parts. Recipients that share one reply of
    // their own are listed in a single part.
    const LineCase cases[] = {
        {"everybody got it now: one word", Report({Sent("a@x"), Sent("b@x")}, Outcome::Sent), "inviato", ""},
        {"some had it before: both lists",
         Report({Sent("a@x", Cause::Earlier), Sent("b@x")}, Outcome::Sent), "inviato a b@x; già inviato prima a a@x",
         "inviato a b@x; già inviato prima a a@x"},
        {"the same own reply is one part for its recipients",
         Report({Own("a@x", Outcome::Waiting, "451 4.2.0 pieno"), Own("b@x", Outcome::Waiting, "451 4.2.0 pieno")},
                Outcome::Waiting),
         "in attesa: il server ha rifiutato a@x, b@x: 451 4.2.0 pieno", "il server ha rifiutato a@x, b@x: 451 4.2.0 pieno"},
        {"a reply to the whole message is quoted alone",
         Report({{"a@x", Outcome::Waiting, Cause::Reply, "il server ha risposto 452 dopo il messaggio", false}},
                Outcome::Waiting),
         "in attesa: il server ha risposto 452 dopo il messaggio", "il server ha risposto 452 dopo il messaggio"},
        {"sent to one, refused for good to another",
         Report({Sent("a@x"), Own("b@x", Outcome::Refused, "550 5.1.1 sconosciuto")}, Outcome::Refused),
         "inviato a a@x; non inviato: il server ha rifiutato b@x: 550 5.1.1 sconosciuto",
         "inviato a a@x; non inviato: il server ha rifiutato b@x: 550 5.1.1 sconosciuto"},
        {"a refusal on record is quoted as the journal keeps it",
         Report({Sent("a@x"), {"b@x", Outcome::Refused, Cause::Earlier, "il server ha rifiutato b@x: 550 no", false}},
                Outcome::Refused),
         "inviato a a@x; non inviato: il server ha rifiutato b@x: 550 no",
         "inviato a a@x; non inviato: il server ha rifiutato b@x: 550 no"},
        {"a stopped run names the server's words",
         Report({{"a@x", Outcome::Waiting, Cause::NotAttempted, "impossibile collegarsi al server h", false}},
                Outcome::Waiting),
         "in attesa: non tentato: impossibile collegarsi al server h", "non tentato: impossibile collegarsi al server h"},
        {"a journal that cannot be written",
         Report({{"a@x", Outcome::Waiting, Cause::JournalStopped, full, false}}, Outcome::Waiting),
         "in attesa: non tentato: il registro degli invii non si può scrivere: No space left on device",
         "non tentato: il registro degli invii non si può scrivere: No space left on device"},
        {"a header read two ways is never sent",
         Report({{"a@x", Outcome::Refused, Cause::BadHeader, "la riga 3 non è un'intestazione", false}}, Outcome::Refused),
         "non inviato: intestazione non valida, il messaggio non si invia: la riga 3 non è un'intestazione",
         "intestazione non valida, il messaggio non si invia: la riga 3 non è un'intestazione"},
        {"a draft the IMAP server no longer shows, with nothing to say it was sent elsewhere",
         Report({{"a@x", Outcome::Waiting, Cause::DraftUnsure, "", false}}, Outcome::Waiting),
         "in attesa: non tentato: la bozza non si ritrova fra le bozze del server IMAP e non si sa se è stata inviata "
         "con un altro programma di posta",
         "non tentato: la bozza non si ritrova fra le bozze del server IMAP e non si sa se è stata inviata con un altro "
         "programma di posta"},
        {"nobody to send it to",
         Report({{"", Outcome::Refused, Cause::NoRecipients, "", false}}, Outcome::Refused),
         "non inviato: il messaggio non ha destinatari", "il messaggio non ha destinatari"},
        // a reply that happens to start with the words of success is still a reason
        {"a reply's own words decide nothing",
         Report({Sent("a@x"), Own("b@x", Outcome::Waiting, "inviato troppo presto, riprovare")}, Outcome::Waiting),
         "inviato a a@x; in attesa: il server ha rifiutato b@x: inviato troppo presto, riprovare",
         "inviato a a@x; in attesa: il server ha rifiutato b@x: inviato troppo presto, riprovare"},
        {"sent, but not on record", unrecorded, "inviato; l'invio non è stato registrato (No space left on device)", ""},
        {"settled, left in the Outbox, moved later", unmoved,
         "inviato; rimasto nella posta in uscita, sarà spostato al prossimo invio senza inviarlo di nuovo: Permesso negato", ""},
        {"left in the Outbox without a record: sent again", unmovedUnrecorded,
         "inviato; l'invio non è stato registrato (No space left on device); rimasto nella posta in uscita: il prossimo "
         "invio lo spedirà di nuovo; Permesso negato",
         ""},
    };
    for (const LineCase& c : cases) {
        // All rows fail on the same two lines, so the rule is what identifies the row in the
        // test's output.
        SCOPED_TRACE(c.rule);
        EXPECT_EQ(localmail::OutcomeWords(c.report), c.line);
        EXPECT_EQ(localmail::ReasonWords(c.report), c.reason);
    }
}

// The list mixes a sent recipient, two with the same reply of their own and one whose reply was to
// the whole message. The sent one is left out, and b@x and d@x share a part although c@x stands
// between them: parts keep the order in which each reply first appears.
TEST(RunWords, RefusalsAsTheJournalAndNonInviatiKeepThem)
{
    const RecipientReport own = Own("b@x", Outcome::Refused, "550 5.1.1 sconosciuto");
    // This text already says what was refused, so it is kept word for word, without the address
    // c@x that an own reply would get.
    const RecipientReport whole{"c@x", Outcome::Refused, Cause::Reply, "il server ha rifiutato il messaggio: 554", false};
    EXPECT_EQ(localmail::RecordedRefusal(own), "il server ha rifiutato b@x: 550 5.1.1 sconosciuto");
    EXPECT_EQ(localmail::RecordedRefusal(whole), "il server ha rifiutato il messaggio: 554");
    // only the refused recipients, each reply once
    EXPECT_EQ(localmail::RefusalWords({Sent("a@x"), own, whole, Own("d@x", Outcome::Refused, "550 5.1.1 sconosciuto")}),
              "il server ha rifiutato b@x, d@x: 550 5.1.1 sconosciuto; il server ha rifiutato il messaggio: 554");
    EXPECT_EQ(localmail::RefusalWords({Sent("a@x")}), "");
}

// Makes one message for each outcome, with the single recipient a@x. The message's own recipients,
// subject and reason stay empty, so the box shows "(senza destinatari)" unless a test fills them
// in. An outcome other than Sent carries "451 no" as the recipient's own reply.
SendReceiveResult With(std::vector<Outcome> outcomes)
{
    SendReceiveResult result;
    for (Outcome outcome : outcomes)
        result.reports.push_back(Report({{"a@x", outcome, Cause::Reply, outcome == Outcome::Sent ? "" : "451 no", true}},
                                        outcome));
    return result;
}

TEST(RunWords, ExitStatusFromTheRunsValues)
{
    struct Case {
        const char* rule;
        SendReceiveResult result;
        int status;
    };
    // Two troubles in one result, so that the expected ExitJournal shows which of them prevails: a
    // journal error comes before a refused login.
    SendReceiveResult journal = With({Outcome::Sent});
    journal.journalError = "No space left on device";
    journal.loginRefused = true;
    // The message is waiting as well, so this row also shows that a refused login comes before
    // ExitWaiting.
    SendReceiveResult login = With({Outcome::Waiting});
    login.loginRefused = true;
    SendReceiveResult unmoved = With({Outcome::Sent});
    // On the result, unmoved is a count of messages, unlike the field of the same name on a
    // message, which holds an error text.
    unmoved.unmoved = 1;
    // Like the results around it, this one starts from a message that was sent, which alone gives
    // ExitEmpty. The one field that is changed therefore accounts for the status.
    SendReceiveResult stopped = With({Outcome::Sent});
    stopped.stopped = true;
    SendReceiveResult server = With({Outcome::Sent});
    server.server.waiting = 1;
    // No messages to send at all: the failure of receiving is enough to give ExitWaiting.
    SendReceiveResult unreachable;
    unreachable.received.fromServer = true;
    unreachable.received.serverFailure = "impossibile collegarsi al server IMAP h";
    SendReceiveResult cancelled;
    cancelled.received.fromServer = true;
    cancelled.received.stopped = true;
    SendReceiveResult elsewhere = With({Outcome::Sent});
    // One entry here gives ExitRefused even though the only report is Sent.
    elsewhere.server.handledElsewhere = {"Per Roma"};
    // Besides the single causes, the rows fix an order among them: journal, login, waiting,
    // refused. For instance, one refused and one waiting message give ExitWaiting, because
    // somebody is still owed the message.
    const Case cases[] = {
        {"nothing to send", {}, localmail::ExitEmpty},
        {"all sent", With({Outcome::Sent, Outcome::Sent}), localmail::ExitEmpty},
        {"some refused for good, nobody owed", With({Outcome::Sent, Outcome::Refused}), localmail::ExitRefused},
        {"someone still owed", With({Outcome::Refused, Outcome::Waiting}), localmail::ExitWaiting},
        {"a settled message still in the Outbox", unmoved, localmail::ExitWaiting},
        {"stopped with Annulla", stopped, localmail::ExitWaiting},
        {"a copy waits for the IMAP server", server, localmail::ExitWaiting},
        {"the account refused", login, localmail::ExitLogin},
        {"the journal before anything else", journal, localmail::ExitJournal},
        {"a draft sent elsewhere went to Non inviati", elsewhere, localmail::ExitRefused},
        {"the IMAP INBOX could not be received", unreachable, localmail::ExitWaiting},
        {"receiving stopped with Annulla", cancelled, localmail::ExitWaiting},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_EQ(localmail::ExitStatus(c.result), c.status);
    }
    // This result also has a refused login, so only the last line is compared: the journal's must
    // close the list.
    EXPECT_EQ(localmail::ClosingLines(journal).back(),
              "Invio interrotto: il registro degli invii non si può scrivere, i messaggi non registrati restano nella "
              "posta in uscita: No space left on device");
    EXPECT_TRUE(localmail::ClosingLines(With({Outcome::Sent})).empty());
    // The same failure that gave ExitWaiting above is told here with its own words after the
    // colon.
    EXPECT_EQ(localmail::ClosingLines(unreachable),
              std::vector<std::string>{"Ricezione dal server IMAP interrotta, si riprende al prossimo invio: "
                                       "impossibile collegarsi al server IMAP h"});
    EXPECT_EQ(localmail::ClosingLines(cancelled),
              std::vector<std::string>{"Ricezione interrotta con \"Annulla\": il resto arriva al prossimo invio."});
}

TEST(RunWords, TheResultBoxGroupsTheMessagesUnderTheirHeadlines)
{
    SendReceiveResult result = With({Outcome::Sent, Outcome::Waiting, Outcome::Refused, Outcome::Sent});
    // b@x differs from the a@x in the recipient's report, so the check below shows that the box
    // prints the message's own recipients field and does not rebuild it from the reports.
    result.reports[1].recipients = "b@x";
    result.reports[1].subject = "Per Milano";
    result.reports[1].reason = "il server ha rifiutato a@x: 451 no";
    localmail::ResultBox box = localmail::ResultWords(result);
    EXPECT_TRUE(box.warning);
    EXPECT_EQ(box.details, "");
    // The first and last reports are both counted under one headline, although a waiting and a
    // refused one lie between them.
    EXPECT_NE(box.text.find("Inviati: 2\n• (senza destinatari)"), std::string::npos) << box.text;
    // Recipients and subject are joined by a dash, and the reason follows on a line of its own,
    // indented by four spaces.
    EXPECT_NE(box.text.find("In attesa, restano nella posta in uscita: 1\n• b@x — Per Milano\n    il server ha rifiutato a@x: 451 no"),
              std::string::npos)
        << box.text;
    EXPECT_NE(box.text.find("Rifiutati, spostati in \"Non inviati\": 1"), std::string::npos) << box.text;

    // a message that reached some of its recipients now is sent, and waits for the others
    SendReceiveResult partly;
    // This message belongs under two headlines, "Inviati" for a@x and "In attesa" for b@x, so the
    // headline counts can add up to more than the number of messages.
    MessageReport half = Report({Sent("a@x"), Own("b@x", Outcome::Waiting, "451 no")}, Outcome::Waiting);
    half.recipients = "a@x, b@x";
    half.reason = localmail::ReasonWords(half);
    // c@x got the second message in an earlier run, so it is listed under "Rifiutati" and does not
    // count as sent now. That is why the box starts with "Inviati: 1" and not 2.
    partly.reports = {half, Report({Sent("c@x", Cause::Earlier), Own("d@x", Outcome::Refused, "550 no")}, Outcome::Refused)};
    box = localmail::ResultWords(partly);
    EXPECT_TRUE(box.text.starts_with("Inviati: 1\n• a@x, b@x\n    inviato a a@x; in attesa: il server ha rifiutato b@x: 451 no"))
        << box.text;
    EXPECT_NE(box.text.find("In attesa, restano nella posta in uscita: 1\n• a@x, b@x"), std::string::npos) << box.text;
    EXPECT_NE(box.text.find("Rifiutati, spostati in \"Non inviati\": 1"), std::string::npos) << box.text;

    box = localmail::ResultWords(With({Outcome::Sent}));
    EXPECT_FALSE(box.warning);
    EXPECT_EQ(box.text, "Inviati: 1\n• (senza destinatari)");

    // a long run: the headlines, and the list in the details
    SendReceiveResult many = With(std::vector<Outcome>(13, Outcome::Sent));
    many.stopped = true;
    // All thirteen messages were sent, so the warning comes from stopped alone. The text has room
    // for a short sentence about Annulla, and the details hold the longer one about the messages
    // not yet tried.
    box = localmail::ResultWords(many);
    EXPECT_TRUE(box.warning);
    EXPECT_EQ(box.text, "Inviati: 13\nInvio interrotto con \"Annulla\".\n\nL'elenco completo è nei dettagli.");
    EXPECT_NE(box.details.find("Invio interrotto con \"Annulla\": i messaggi non ancora tentati restano"), std::string::npos);

    // An empty result still gives a sentence, so the box is never shown blank, and there is
    // nothing to warn about.
    box = localmail::ResultWords({});
    EXPECT_FALSE(box.warning);
    EXPECT_EQ(box.text, "Nessun messaggio da inviare nella posta in uscita.");
    SendReceiveResult away;
    // Two copies waiting for the IMAP server are enough for a warning, even with no message to
    // send; the reason follows in brackets.
    away.server.waiting = 2;
    away.server.reason = "server irraggiungibile";
    box = localmail::ResultWords(away);
    EXPECT_TRUE(box.warning);
    EXPECT_EQ(box.text, "Nessun messaggio da inviare nella posta in uscita.\n\nIn attesa del server IMAP, saranno salvate "
                        "al prossimo invio: 2 (server irraggiungibile)");
}

// libcurl's English is for support: in the box's details and under the command line's
// own line, never in the text the user reads first.
TEST(RunWords, TheLibrarysOwnWordsGoToTheDetailsOnly)
{
    const std::string curl = "Failed to connect to 127.0.0.1 port 2525 after 0 ms: Couldn't connect to server";
    // Empty input gives an empty string and not a bare "libcurl:" label.
    EXPECT_EQ(localmail::LibraryWords(""), "");
    EXPECT_EQ(localmail::LibraryWords(curl), "    libcurl: " + curl);

    SendReceiveResult result = With({Outcome::Waiting, Outcome::Sent});
    result.reports[0].recipients = "roma@sedi.it";
    result.reports[0].subject = "Circolare";
    result.reports[0].reason = "impossibile collegarsi al server 127.0.0.1";
    // reason and details describe the same failure, once in the program's words and once in the
    // library's. The checks below follow each to its place: reason into the box's text, details
    // into the box's details.
    result.reports[0].details = curl;
    result.server.waiting = 1;
    result.server.reason = "impossibile collegarsi al server IMAP h";
    result.server.details = "Could not resolve host: h";
    localmail::ResultBox box = localmail::ResultWords(result);
    EXPECT_EQ(box.text.find("libcurl"), std::string::npos) << box.text;
    EXPECT_EQ(box.text.find("Failed to connect"), std::string::npos) << box.text;
    EXPECT_EQ(box.text.find("Could not resolve"), std::string::npos) << box.text;
    EXPECT_NE(box.text.find("impossibile collegarsi al server 127.0.0.1"), std::string::npos) << box.text;
    // Only the waiting message has library words, so the sent one gets no bullet. The IMAP server
    // comes after the messages, under a name of its own because it has no recipients or subject.
    EXPECT_EQ(box.details, "Testo originale di libcurl, per l'assistenza:\n• roma@sedi.it — Circolare\n    libcurl: " + curl
                               + "\n• server IMAP\n    libcurl: Could not resolve host: h");
    // the command line: under the line of the copies that wait; ServerWords (the box's) without it
    EXPECT_EQ(localmail::ClosingLines(result),
              std::vector<std::string>{"In attesa del server IMAP, saranno salvate al prossimo invio: 1 "
                                       "(impossibile collegarsi al server IMAP h)\n    libcurl: Could not resolve host: h"});
    // Both lists hold a single string: ClosingLines adds libcurl's text after a line break within
    // it, while ServerWords ends at the closing bracket.
    EXPECT_EQ(localmail::ServerWords(result.server),
              std::vector<std::string>{"In attesa del server IMAP, saranno salvate al prossimo invio: 1 "
                                       "(impossibile collegarsi al server IMAP h)"});

    // a long run: the whole list, then the library's words
    SendReceiveResult many = With(std::vector<Outcome>(13, Outcome::Waiting));
    // One message in thirteen has library words, so the part at the end must hold one bullet while
    // the list above it still counts all thirteen.
    many.reports[12].details = curl;
    box = localmail::ResultWords(many);
    EXPECT_EQ(box.text.find("libcurl"), std::string::npos) << box.text;
    EXPECT_NE(box.details.find("In attesa, restano nella posta in uscita: 13"), std::string::npos) << box.details;
    // ends_with also shows that nothing follows the library's words, and the two line breaks leave
    // a blank line between them and the list.
    EXPECT_TRUE(box.details.ends_with("\n\nTesto originale di libcurl, per l'assistenza:\n• (senza destinatari)\n    libcurl: " + curl))
        << box.details;
    // nothing sent, and the IMAP server away
    SendReceiveResult away;
    away.server = result.server;
    // With no messages there is no long list to move, yet the details are filled, because the
    // server's failure brings library words of its own.
    box = localmail::ResultWords(away);
    EXPECT_EQ(box.text.find("libcurl"), std::string::npos) << box.text;
    EXPECT_NE(box.details.find("libcurl: Could not resolve host: h"), std::string::npos) << box.details;
}

} // namespace

namespace {

using localmail::ReturnedReport;
using maildir::OutcomeState;

// Mind the order: the report takes read before words, the reverse of the parameters here. read is
// separate from the state, so a recipient can be read while the state is still Sent. The subject
// is the same throughout, as the expected lines do not show it.
ReturnedReport Came(const std::string& recipient, OutcomeState state, const std::string& words = "", bool read = false)
{
    return {recipient, "Circolare", state, read, words};
}

// The rows go from a run that brought nothing to one whose outcomes could not be recorded. Each
// compares the complete list of lines, so a line too many fails as much as a missing one.
TEST(RunWords, WhatCameBackCountedByStateWithTheFailuresWords)
{
    struct Case {
        const char* rule;
        localmail::ReceiveReport received;
        std::vector<std::string> lines;
    };
    localmail::ReceiveReport four;
    // Arrivals add up two sources, the messages fetched from the server and those delivered
    // locally: 2 + 3 gives the "Messaggi arrivati: 5" expected below.
    four.fetched = {"a", "b"};
    four.delivered = 3;
    // These carry words too, but only their number is expected in the line: replies are quoted for
    // failures and delays, not for deliveries.
    for (const char* office : {"roma@sedi.it", "bari@sedi.it", "pisa@sedi.it", "asti@sedi.it"})
        four.outcomes.push_back(Came(office, OutcomeState::Delivered, "250 2.0.0 Ok"));
    four.outcomes.push_back(Came("forli@sedi.it", OutcomeState::Failed, "550 5.1.1 unknown user"));
    localmail::ReceiveReport mixed;
    mixed.outcomes = {Came("a@x.it", OutcomeState::Failed, "5.1.1 - Casella inesistente - indirizzo non valido"),
                      Came("b@x.it", OutcomeState::Failed, ""), Came("c@x.it", OutcomeState::Delayed, "4.4.1 timeout"),
                      Came("d@x.it", OutcomeState::Accepted), Came("e@x.it", OutcomeState::Accepted),
                      Came("f@x.it", OutcomeState::Sent, "", true), Came("g@x.it", OutcomeState::Sent)};
    mixed.unmatched = 2;
    mixed.duplicates = 1;
    localmail::ReceiveReport unmatched;
    unmatched.unmatched = 1;
    // The error adds a line of its own after the counts, which are still given.
    unmatched.error = "Impossibile scrivere il registro degli esiti \"/m/posta-esiti.journal\": No space left on device";
    localmail::ReceiveReport lookedAtTheServer;
    // This flag alone separates the first two rows: a run that looked at the server says that
    // nothing arrived, and one that did not says nothing.
    lookedAtTheServer.fromServer = true;
    // Copied with the flag still set, so the row shows that a failure takes the place of "Nessun
    // messaggio arrivato.", which could not be known.
    localmail::ReceiveReport serverDown = lookedAtTheServer;
    serverDown.serverFailure = "x";
    // The order counts: cases[3] is used again after the loop as the expected closing lines of the
    // same report, so a new row must go after it.
    const Case cases[] = {
        {"nothing came", {}, {}},
        {"nothing came from the IMAP account's INBOX", lookedAtTheServer, {"Nessun messaggio arrivato."}},
        {"the INBOX could not be read: nothing said of arrivals",
         serverDown,
         {"Ricezione dal server IMAP interrotta, si riprende al prossimo invio: x"}},
        {"arrivals and the reports' states",
         four,
         {"Messaggi arrivati: 5",
          "Ricevute: 4 consegnati, 1 non consegnato (forli@sedi.it: 550 5.1.1 unknown user)"}},
        {"every kind, plural and singular; a relayed word and a duplicate are not counted",
         mixed,
         {"Ricevute: 2 non consegnati (a@x.it: 5.1.1 - Casella inesistente - indirizzo non valido; b@x.it), "
          "1 in ritardo (c@x.it: 4.4.1 timeout), 2 accettati dal gestore, 1 letto, 2 non abbinate"}},
        {"the store cannot be written",
         unmatched,
         {"Ricevute: 1 non abbinata",
          "Ricevute non registrate, saranno lette al prossimo invio: Impossibile scrivere il registro degli esiti "
          "\"/m/posta-esiti.journal\": No space left on device"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_EQ(localmail::ReceivedWords(c.received), c.lines);
    }

    // the command line and the box say it too; a failure is a warning, and an unwritable store is exit 74
    SendReceiveResult result;
    result.received = four;
    EXPECT_EQ(localmail::ClosingLines(result), cases[3].lines);
    localmail::ResultBox box = localmail::ResultWords(result);
    EXPECT_TRUE(box.warning);
    // With nothing to send, that sentence still comes first, and the arrivals and the receipts
    // follow as separate paragraphs.
    EXPECT_EQ(box.text, "Nessun messaggio da inviare nella posta in uscita.\n\nMessaggi arrivati: 5\n\nRicevute: 4 "
                        "consegnati, 1 non consegnato (forli@sedi.it: 550 5.1.1 unknown user)");
    // A message that came back undelivered raises the box's warning but leaves the exit status at
    // ExitEmpty.
    EXPECT_EQ(localmail::ExitStatus(result), localmail::ExitEmpty);
    // The counterpart without a failure: a delivery is reported below the sent message and raises
    // no warning.
    SendReceiveResult delivered = With({Outcome::Sent});
    delivered.received.outcomes = {Came("roma@sedi.it", OutcomeState::Delivered)};
    box = localmail::ResultWords(delivered);
    EXPECT_FALSE(box.warning);
    EXPECT_EQ(box.text, "Inviati: 1\n• (senza destinatari)\n\nRicevute: 1 consegnato");
    // Only the receiving part is replaced and there is still nothing to send, so the status comes
    // from the outcomes that could not be written. It is the same one that the journal of sent
    // messages gives.
    result.received = unmatched;
    EXPECT_EQ(localmail::ExitStatus(result), localmail::ExitJournal);
    EXPECT_TRUE(localmail::ResultWords(result).warning);
}

// These are the labels for one recipient, capitalised and in the singular, unlike the lower-case
// counted forms in the lines above. Having been read is not among them, since it is a flag beside
// the state.
TEST(RunWords, EachStateInWords)
{
    EXPECT_EQ(localmail::StateWords(OutcomeState::Sent), "Inviato");
    EXPECT_EQ(localmail::StateWords(OutcomeState::Accepted), "Accettato dal gestore");
    EXPECT_EQ(localmail::StateWords(OutcomeState::Delayed), "In ritardo");
    EXPECT_EQ(localmail::StateWords(OutcomeState::Delivered), "Consegnato");
    EXPECT_EQ(localmail::StateWords(OutcomeState::Failed), "Non consegnato");
}

} // namespace
