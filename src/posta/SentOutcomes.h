#pragma once

#include "posta/FolderIndex.h"
#include "platform/maildir/Outcomes.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <memory>
#include <vector>

// What became of the messages sent from this store, as the outcome store
// keeps it, in the words Posta shows: the Esito of a message in "Posta
// inviata", a line per recipient in its preview, the rows of "Esiti".
namespace posta {

// One recipient of a sent message with what is known of it.
struct RecipientLine {
    QString recipient;
    maildir::OutcomeState state = maildir::OutcomeState::Sent;
    bool overdue = false; // PEC: no delivery receipt nor error after the wait
    QString stateText;    // "Non consegnato", or the overdue words
    QString time;         // "02/01/2027 17:40" when known
    QString words;        // the server's or the provider's own words
    QString report;       // unique name of the received report, "" for none
    bool read = false;    // a read receipt came (information, never proof)
    QString readTime;
};

// Orders recipients from least to most good for the user: failed first.
int Rank(const RecipientLine& line);

// The time a report gives ("Tue, 2 Jan 2027 17:40:00 +0100", ISO, or the
// time it was recorded) as Posta shows times; text it cannot read stays as it is.
QString OutcomeTime(const std::string& time, const std::string& recorded = {});

// The outcome store of a Maildir, read again whenever its file changed.
class SentOutcomes {
public:
    explicit SentOutcomes(QString root);
    ~SentOutcomes();

    // Reads the store again when its file changed since the last look; true
    // when what is known may have changed.
    bool Refresh();
    // Why the store cannot be read ("" when it can): the rows then say "Inviato".
    const QString& Problem() const { return problem_; }

    // A line per recipient of the sent message, in its order; recipients that
    // only a report names (a Bcc) come after. now: seconds since the epoch.
    std::vector<RecipientLine> Lines(const ListEntry& sent, qint64 now) const;
    // The least good state over its recipients with their count:
    // "Non consegnato (1 di 3)"; with one recipient, only the state.
    QString Summary(const ListEntry& sent, qint64 now) const;
    // Rank of the least good, to sort by (-1 for no recipients).
    int SummaryRank(const ListEntry& sent, qint64 now) const;
    // Some recipient of it was not delivered to.
    bool AnyFailed(const ListEntry& sent) const;

    // An Inbox message the match phase found to be a report concerning nothing sent from here.
    bool Unmatched(const QString& inboxUnique) const;

private:
    QString root_;
    std::unique_ptr<maildir::OutcomeStore> store_;
    QString problem_;
    qint64 size_ = -2;
    qint64 mtimeNs_ = 0;
    qint64 inode_ = 0;
    // Sorting by Esito asks for each message's rank many times: kept until the store or the minute changes.
    mutable QHash<QString, int> ranks_;
    mutable qint64 ranksAt_ = 0;
};

} // namespace posta
