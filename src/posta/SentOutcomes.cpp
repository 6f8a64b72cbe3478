/*
 * Answers what became of a sent message by joining its own recipients with the outcomes recorded
 * in the store's journal. Refresh compares the journal's file data with what it saw last and
 * reopens the store when they differ; the queries work on what it loaded, so a change on disk
 * shows after the next Refresh. Lines builds one entry per recipient, and Summary and SummaryRank
 * both reduce those entries with Rank. When the journal cannot be read the queries still work,
 * with recipients in their default state.
 */
#include "posta/SentOutcomes.h"

#include "platform/localmail/RunWords.h"
#include "platform/mailclient/MailClient.h"

#include <QFile>
#include <QLocale>
#include <QSet>

#include <sys/stat.h>

namespace posta {
namespace {

using maildir::OutcomeState;

// Times are moved to the local zone first: 17:40 +0100 shows as 16:40 on a computer set to UTC.
QString Shown(const QDateTime& time)
{
    return QLocale(QLocale::Italian).toString(time.toLocalTime(), "dd/MM/yyyy HH:mm");
}

// A mail date may carry comments ("+0000 (UTC)", as Postfix writes it), which
// Qt's reader refuses; text whose parentheses do not close is left as it is.
QString WithoutComments(const QString& text)
{
    // depth counts open parentheses, so nested comments go too: "2 Jan 2027 17:40:00 +0000 (UTC)"
    // loses "(UTC)", and simplified() the space before it. A ")" with nothing open is kept as
    // text.
    QString out;
    int depth = 0;
    for (const QChar c : text) {
        if (c == '(')
            ++depth;
        else if (c == ')' && depth > 0)
            --depth;
        else if (depth == 0)
            out += c;
    }
    return depth == 0 ? out.simplified() : text;
}

} // namespace

// A lower number is worse. The overdue mark wins over whatever state the line holds.
int Rank(const RecipientLine& line)
{
    // An overdue PEC recipient is as bad as a delayed one.
    return line.overdue ? 1 : maildir::Goodness(line.state);
}

QString OutcomeTime(const std::string& time, const std::string& recorded)
{
    const QString text = QString::fromStdString(time).simplified();
    // The reported time comes first, and the recorded one counts just when that is empty. A
    // reported text that neither format reads is returned with its comments, not in the stripped
    // form.
    if (!text.isEmpty()) {
        const QString bare = WithoutComments(text);
        for (const Qt::DateFormat format : {Qt::RFC2822Date, Qt::ISODate})
            if (const QDateTime parsed = QDateTime::fromString(bare, format); parsed.isValid())
                return Shown(parsed);
        return text;
    }
    const QDateTime at = QDateTime::fromString(QString::fromStdString(recorded), Qt::ISODate);
    return at.isValid() ? Shown(at) : QString();
}

SentOutcomes::SentOutcomes(QString root) : root_(std::move(root))
{
    // size_ starts at -2, which is neither a real size nor the -1 of an absent file, so this first
    // call does read the store.
    Refresh();
}

SentOutcomes::~SentOutcomes() = default;

bool SentOutcomes::Refresh()
{
    const QByteArray path = QFile::encodeName(root_ + "/posta-esiti.journal");
    struct stat info {};
    // The file is looked at before the store is read. If it changes in between, the saved values
    // are already old and the next Refresh reads again; in the reverse order that change could go
    // unnoticed.
    const bool there = ::lstat(path.constData(), &info) == 0;
    const qint64 size = there ? info.st_size : -1;
    const qint64 mtimeNs = there ? qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec : 0;
    const qint64 inode = there ? qint64(info.st_ino) : 0;
    // The inode catches a journal replaced by another of the same size and time.
    if (size == size_ && mtimeNs == mtimeNs_ && inode == inode_)
        return false;
    size_ = size;
    mtimeNs_ = mtimeNs;
    // The kept ranks were worked out from the previous store.
    ranks_.clear();
    inode_ = inode;
    try {
        store_ = std::make_unique<maildir::OutcomeStore>(QFile::encodeName(root_).toStdString());
        problem_.clear();
    } catch (const mailclient::Error& error) {
        // The file values stay saved after a failure too, so the next attempt waits until the file
        // changes. True is returned all the same, because the known outcomes are gone.
        store_.reset();
        problem_ = QString::fromStdString(error.what());
    }
    return true;
}

std::vector<RecipientLine> SentOutcomes::Lines(const ListEntry& sent, qint64 now) const
{
    std::vector<RecipientLine> lines;
    const std::string unique = sent.unique.toStdString();
    const auto* recorded = store_ ? store_->Recipients(unique) : nullptr;
    // Holds the addresses already listed, compared as exact text. For a message to a, b, a with
    // outcomes recorded for b and c, the lines are a, b, c.
    QSet<QString> seen;
    auto add = [&](const QString& recipient, const maildir::RecipientOutcome* outcome) {
        RecipientLine line;
        line.recipient = recipient;
        if (outcome) {
            line.state = outcome->state;
            line.time = OutcomeTime(outcome->time, outcome->recorded);
            line.words = QString::fromStdString(outcome->words);
            line.report = QString::fromStdString(outcome->report);
            line.read = outcome->read;
            line.readTime = OutcomeTime(outcome->readTime);
        }
        // Overdue applies to PEC messages alone and is tested even without an outcome. It replaces
        // the wording while line.state keeps the recorded state.
        line.overdue = sent.pec && maildir::DeliveryReceiptOverdue(outcome, sent.date, now);
        line.stateText = line.overdue ? QString(localmail::OverdueWords)
                                      : QString::fromStdString(localmail::StateWords(line.state));
        lines.push_back(std::move(line));
    };
    for (const QString& recipient : sent.recipients) {
        if (seen.contains(recipient))
            continue;
        seen.insert(recipient);
        const std::string address = recipient.toStdString();
        add(recipient, store_ ? store_->Find(unique, address) : nullptr);
    }
    if (recorded)
        for (const auto& [address, outcome] : *recorded)
            if (const QString recipient = QString::fromStdString(address); !seen.contains(recipient)) {
                seen.insert(recipient);
                add(recipient, &outcome);
            }
    return lines;
}

int SentOutcomes::SummaryRank(const ListEntry& sent, qint64 now) const
{
    // Ranks depend on now through the overdue test, so they last for one clock minute: 119 / 60 is
    // 1 and 120 / 60 is 2, which empties them.
    if (now / 60 != ranksAt_ / 60) {
        ranks_.clear();
        ranksAt_ = now;
    }
    if (const auto known = ranks_.constFind(sent.unique); known != ranks_.constEnd())
        return *known;
    // -1 stands for no line seen yet, and stays as the answer for a message without recipients.
    int least = -1;
    for (const RecipientLine& line : Lines(sent, now))
        least = least < 0 ? Rank(line) : std::min(least, Rank(line));
    ranks_.insert(sent.unique, least);
    return least;
}

QString SentOutcomes::Summary(const ListEntry& sent, qint64 now) const
{
    const std::vector<RecipientLine> lines = Lines(sent, now);
    if (lines.empty())
        return QString();
    const RecipientLine* least = &lines.front();
    for (const RecipientLine& line : lines)
        if (Rank(line) < Rank(*least))
            least = &line;
    if (lines.size() == 1)
        return least->stateText;
    // Different states can share a rank, an overdue line and a delayed one for instance, so the
    // text must match as well. Of three lines where two share the worst rank and wording, the
    // count reads "(2 di 3)".
    const auto count = std::count_if(lines.begin(), lines.end(), [least](const RecipientLine& line) {
        return Rank(line) == Rank(*least) && line.stateText == least->stateText;
    });
    return QString("%1 (%2 di %3)").arg(least->stateText).arg(count).arg(lines.size());
}

// Looks at recorded outcomes directly, so a recipient known just from a report counts, while an
// overdue one does not.
bool SentOutcomes::AnyFailed(const ListEntry& sent) const
{
    const auto* recorded = store_ ? store_->Recipients(sent.unique.toStdString()) : nullptr;
    if (!recorded)
        return false;
    return std::any_of(recorded->begin(), recorded->end(),
                       [](const auto& each) { return each.second.state == OutcomeState::Failed; });
}

// Without a readable store the answer is false.
bool SentOutcomes::Unmatched(const QString& inboxUnique) const
{
    return store_ && store_->KindOf(inboxUnique.toStdString()) == maildir::Examined::Unmatched;
}

} // namespace posta
