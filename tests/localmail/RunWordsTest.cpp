#include "platform/localmail/RunWords.h"

#include <gtest/gtest.h>

namespace {

using localmail::Cause;
using localmail::MessageReport;
using localmail::Outcome;
using localmail::RecipientReport;
using localmail::SendReceiveResult;

RecipientReport Sent(const std::string& address, Cause cause = Cause::Reply)
{
    return {address, Outcome::Sent, cause, "", false};
}

RecipientReport Own(const std::string& address, Outcome outcome, const std::string& reply)
{
    return {address, outcome, Cause::Reply, reply, true};
}

MessageReport Report(std::vector<RecipientReport> each, Outcome outcome)
{
    MessageReport report;
    report.each = std::move(each);
    report.outcome = outcome;
    return report;
}

struct LineCase {
    const char* rule;
    MessageReport report;
    const char* line;   // OutcomeWords
    const char* reason; // ReasonWords
};

TEST(RunWords, EachMessagesLineAndReasonFromItsRecipientsOutcomes)
{
    const std::string full = "No space left on device";
    MessageReport unrecorded = Report({Sent("a@x")}, Outcome::Sent);
    unrecorded.unrecorded = full;
    MessageReport unmoved = Report({Sent("a@x")}, Outcome::Sent);
    unmoved.unmoved = "Permesso negato";
    MessageReport unmovedUnrecorded = unrecorded;
    unmovedUnrecorded.unmoved = "Permesso negato";
    unmovedUnrecorded.sendAgain = true;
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
        SCOPED_TRACE(c.rule);
        EXPECT_EQ(localmail::OutcomeWords(c.report), c.line);
        EXPECT_EQ(localmail::ReasonWords(c.report), c.reason);
    }
}

TEST(RunWords, RefusalsAsTheJournalAndNonInviatiKeepThem)
{
    const RecipientReport own = Own("b@x", Outcome::Refused, "550 5.1.1 sconosciuto");
    const RecipientReport whole{"c@x", Outcome::Refused, Cause::Reply, "il server ha rifiutato il messaggio: 554", false};
    EXPECT_EQ(localmail::RecordedRefusal(own), "il server ha rifiutato b@x: 550 5.1.1 sconosciuto");
    EXPECT_EQ(localmail::RecordedRefusal(whole), "il server ha rifiutato il messaggio: 554");
    // only the refused recipients, each reply once
    EXPECT_EQ(localmail::RefusalWords({Sent("a@x"), own, whole, Own("d@x", Outcome::Refused, "550 5.1.1 sconosciuto")}),
              "il server ha rifiutato b@x, d@x: 550 5.1.1 sconosciuto; il server ha rifiutato il messaggio: 554");
    EXPECT_EQ(localmail::RefusalWords({Sent("a@x")}), "");
}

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
    SendReceiveResult journal = With({Outcome::Sent});
    journal.journalError = "No space left on device";
    journal.loginRefused = true;
    SendReceiveResult login = With({Outcome::Waiting});
    login.loginRefused = true;
    SendReceiveResult unmoved = With({Outcome::Sent});
    unmoved.unmoved = 1;
    SendReceiveResult stopped = With({Outcome::Sent});
    stopped.stopped = true;
    SendReceiveResult server = With({Outcome::Sent});
    server.server.waiting = 1;
    SendReceiveResult unreachable = With({Outcome::Sent});
    unreachable.received = {true, 0, 0, "impossibile collegarsi al server IMAP h"};
    SendReceiveResult received = With({Outcome::Sent});
    received.received = {true, 4, 1, ""};
    const Case cases[] = {
        {"nothing to send", {}, localmail::ExitEmpty},
        {"all sent", With({Outcome::Sent, Outcome::Sent}), localmail::ExitEmpty},
        {"some refused for good, nobody owed", With({Outcome::Sent, Outcome::Refused}), localmail::ExitRefused},
        {"someone still owed", With({Outcome::Refused, Outcome::Waiting}), localmail::ExitWaiting},
        {"a settled message still in the Outbox", unmoved, localmail::ExitWaiting},
        {"stopped with Annulla", stopped, localmail::ExitWaiting},
        {"a copy waits for the IMAP server", server, localmail::ExitWaiting},
        {"sent, but the INBOX could not be read", unreachable, localmail::ExitWaiting},
        {"sent and received", received, localmail::ExitEmpty},
        {"the account refused", login, localmail::ExitLogin},
        {"the journal before anything else", journal, localmail::ExitJournal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_EQ(localmail::ExitStatus(c.result), c.status);
    }
    EXPECT_EQ(localmail::ClosingLines(journal).back(),
              "Invio interrotto: il registro degli invii non si può scrivere, i messaggi non registrati restano nella "
              "posta in uscita: No space left on device");
    EXPECT_TRUE(localmail::ClosingLines(With({Outcome::Sent})).empty());
}

TEST(RunWords, TheResultBoxGroupsTheMessagesUnderTheirHeadlines)
{
    SendReceiveResult result = With({Outcome::Sent, Outcome::Waiting, Outcome::Refused, Outcome::Sent});
    result.reports[1].recipients = "b@x";
    result.reports[1].subject = "Per Milano";
    result.reports[1].reason = "il server ha rifiutato a@x: 451 no";
    localmail::ResultBox box = localmail::ResultWords(result);
    EXPECT_TRUE(box.warning);
    EXPECT_EQ(box.details, "");
    EXPECT_NE(box.text.find("Inviati: 2\n• (senza destinatari)"), std::string::npos) << box.text;
    EXPECT_NE(box.text.find("In attesa, restano nella posta in uscita: 1\n• b@x — Per Milano\n    il server ha rifiutato a@x: 451 no"),
              std::string::npos)
        << box.text;
    EXPECT_NE(box.text.find("Rifiutati, spostati in \"Non inviati\": 1"), std::string::npos) << box.text;

    box = localmail::ResultWords(With({Outcome::Sent}));
    EXPECT_FALSE(box.warning);
    EXPECT_EQ(box.text, "Inviati: 1\n• (senza destinatari)");

    // a long run: the headlines, and the list in the details
    SendReceiveResult many = With(std::vector<Outcome>(13, Outcome::Sent));
    many.stopped = true;
    box = localmail::ResultWords(many);
    EXPECT_TRUE(box.warning);
    EXPECT_EQ(box.text, "Inviati: 13\nInvio interrotto con \"Annulla\".\n\nL'elenco completo è nei dettagli.");
    EXPECT_NE(box.details.find("Invio interrotto con \"Annulla\": i messaggi non ancora tentati restano"), std::string::npos);

    box = localmail::ResultWords({});
    EXPECT_FALSE(box.warning);
    EXPECT_EQ(box.text, "Nessun messaggio da inviare nella posta in uscita.");
    SendReceiveResult away;
    away.server.waiting = 2;
    away.server.reason = "server irraggiungibile";
    box = localmail::ResultWords(away);
    EXPECT_TRUE(box.warning);
    EXPECT_EQ(box.text, "Nessun messaggio da inviare nella posta in uscita.\n\nIn attesa del server IMAP, saranno salvate "
                        "al prossimo invio: 2 (server irraggiungibile)");
}

TEST(RunWords, WhatArrivedIsCountedAndAStoppedReceiveSaysWhy)
{
    struct Case {
        const char* rule;
        localmail::ReceiveReport report;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"no IMAP account: nothing said", {}, {}},
        {"nothing new is said too", {true, 0, 0, ""}, {"Messaggi ricevuti: 0"}},
        {"a count", {true, 12, 0, ""}, {"Messaggi ricevuti: 12"}},
        {"one too large", {true, 3, 1, ""},
         {"Messaggi ricevuti: 3 (1 troppo grande, ricevuto con la sola intestazione: \"Scarica\" lo scarica)"}},
        {"several too large", {true, 3, 2, ""},
         {"Messaggi ricevuti: 3 (2 troppo grandi, ricevuti con la sola intestazione: \"Scarica\" li scarica)"}},
        {"stopped halfway: what came, and why the rest waits", {true, 2, 0, "impossibile collegarsi al server IMAP h"},
         {"Messaggi ricevuti: 2",
          "Ricezione interrotta, il resto arriverà al prossimo invio e ricevi: impossibile collegarsi al server IMAP h"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_EQ(localmail::ReceiveWords(c.report), c.lines);
        SendReceiveResult result;
        result.received = c.report;
        EXPECT_EQ(localmail::ClosingLines(result), c.lines);
    }

    SendReceiveResult result;
    result.received = {true, 3, 0, ""};
    localmail::ResultBox box = localmail::ResultWords(result);
    EXPECT_FALSE(box.warning);
    EXPECT_EQ(box.text, "Nessun messaggio da inviare nella posta in uscita.\n\nMessaggi ricevuti: 3");
    result = With({Outcome::Sent});
    result.received = {true, 0, 0, "il server IMAP h ha rifiutato"};
    box = localmail::ResultWords(result);
    EXPECT_TRUE(box.warning);
    EXPECT_EQ(box.text, "Inviati: 1\n• (senza destinatari)\n\nMessaggi ricevuti: 0\n\nRicezione interrotta, il resto "
                        "arriverà al prossimo invio e ricevi: il server IMAP h ha rifiutato");
}

} // namespace
