/*
 * Holds a folder's messages as a flat table for the sorting proxy above it. The entries live in a
 * map keyed by unique name, and the rows are a separate vector of small keys, each pointing at its
 * entry in that map. Reset replaces everything, while Merge applies changes either row by row or
 * as one new layout. In each case a row must go before the entry it points at. Rows are kept in no
 * sorted order: new ones go at the end, and the proxy orders them through Before and OutcomeRank.
 */
#include "posta/MessageRows.h"

#include "posta/PreviewPane.h"
#include "posta/SentOutcomes.h"
#include "platform/localmail/RunWords.h"
#include "posta/VisibleText.h"

#include <QSet>

#include <algorithm>

namespace posta {
namespace {

// Row by row, each removal or update searches all rows and signals the views, which is cheap only
// for a few. Exactly 32 changes, removals included, still go that way; 33 make a new layout.
constexpr size_t RowByRow = 32; // more changes than this are applied as one new layout

// An attachment without a name still counts: "a.pdf" and "" give "a.pdf, (senza nome)".
QString AttachmentText(const ListEntry& entry)
{
    QStringList names;
    for (const QString& name : entry.attachmentNames)
        names.append(name.isEmpty() ? QString("(senza nome)") : VisibleLine(name));
    return names.join(", ");
}

} // namespace

MessageRows::MessageRows(QObject* parent) : QAbstractTableModel(parent) {}

void MessageRows::SetFromColumn(bool fromColumn)
{
    if (fromColumn == fromColumn_)
        return;
    fromColumn_ = fromColumn;
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
    // With no rows the last index would be row -1, hence the check.
    if (!rows_.empty())
        Q_EMIT dataChanged(index(0, PeopleColumn), index(Total() - 1, PeopleColumn));
}

void MessageRows::SetOutcomes(const SentOutcomes* outcomes, Outcomes shown)
{
    outcomes_ = outcomes;
    // Without outcomes nothing is shown, whatever was asked: OutcomeRank and data use outcomes_
    // unchecked whenever this is not None.
    shownOutcomes_ = outcomes ? shown : Outcomes::None;
    OutcomesChanged();
}

// Nothing is stored for this column: data works its text out at each call, so the signal is enough
// to have it fetched again.
void MessageRows::OutcomesChanged()
{
    if (!rows_.empty())
        Q_EMIT dataChanged(index(0, OutcomeColumn), index(Total() - 1, OutcomeColumn));
}

// The lower rank sorts first in ascending order, so unmatched reports (0) come before the others
// (1). With None all rows tie, and the proxy's comparison falls back to Before.
int MessageRows::OutcomeRank(const ListEntry& entry) const
{
    switch (shownOutcomes_) {
    case Outcomes::Sent:
        return outcomes_->SummaryRank(entry, QDateTime::currentSecsSinceEpoch());
    case Outcomes::Reports:
        return outcomes_->Unmatched(entry.unique) ? 0 : 1;
    case Outcomes::None:
        break;
    }
    return 0;
}

void MessageRows::Reset(Entries entries)
{
    beginResetModel();
    // The old entries now sit in the parameter and live until the return, so the old rows are
    // cleared before what they point at is destroyed.
    entries_.swap(entries);
    rows_.clear();
    rows_.reserve(entries_.size());
    for (const auto& [unique, entry] : entries_)
        rows_.push_back(KeyedRow(&entry));
    endResetModel();
}

void MessageRows::Merge(std::vector<ListEntry> batch, const QStringList& goneNames)
{
    // A message renamed (new to cur, a flag) is in the batch under its new file: it stays.
    QStringList gone;
    if (!goneNames.isEmpty()) {
        QSet<QString> inBatch;
        for (const ListEntry& entry : batch)
            inBatch.insert(entry.unique);
        // Names not in the table are dropped here, because both ways of merging use the entry
        // found for a gone name without checking.
        for (const QString& unique : goneNames)
            if (!inBatch.contains(unique) && entries_.count(unique) > 0)
                gone.append(unique);
    }
    if (batch.empty() && gone.isEmpty())
        return;
    if (batch.size() + static_cast<size_t>(gone.size()) <= RowByRow)
        MergeRowByRow(std::move(batch), gone);
    else
        MergeAtOnce(std::move(batch), gone);
}

// Row by row, so that the view keeps its selection and scroll as they are.
void MessageRows::MergeRowByRow(std::vector<ListEntry> batch, const QStringList& gone)
{
    for (const QString& unique : gone) {
        const int row = RowOf(unique);
        beginRemoveRows(QModelIndex(), row, row);
        rows_.erase(rows_.begin() + row);
        endRemoveRows();
        // Last, since RowOf finds the row through the entry, and the row points at it until
        // removed.
        entries_.erase(unique);
    }
    for (ListEntry& entry : batch) {
        const auto found = entries_.find(entry.unique);
        if (found != entries_.end()) {
            // Assigned in place, so the entry keeps its address and the row's pointer holds. The
            // row's key is made again because the date may differ. From here on the name is taken
            // from found, as entry has been moved from.
            found->second = std::move(entry);
            const int row = RowOf(found->first);
            rows_[row] = KeyedRow(&found->second);
            Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
            continue;
        }
        beginInsertRows(QModelIndex(), Total(), Total());
        const QString unique = entry.unique;
        rows_.push_back(KeyedRow(&entries_.emplace(unique, std::move(entry)).first->second));
        endInsertRows();
    }
}

// Many changes at once (a folder being read): one new layout, whose rows the proxy sorts once.
void MessageRows::MergeAtOnce(std::vector<ListEntry> batch, const QStringList& gone)
{
    // Sent before anything changes, so that listeners can save their persistent indexes while the
    // old rows still stand.
    Q_EMIT layoutAboutToBeChanged();
    QSet<const ListEntry*> leaving;
    for (const QString& unique : gone)
        leaving.insert(&entries_.find(unique)->second);
    std::vector<const ListEntry*> added;
    QSet<const ListEntry*> updated;
    // No reserve: the table grows by doubling, where a reserve of each batch's size rehashes it all each time.
    for (ListEntry& entry : batch) {
        const auto found = entries_.find(entry.unique);
        if (found != entries_.end()) {
            found->second = std::move(entry);
            updated.insert(&found->second);
            continue;
        }
        const QString unique = entry.unique;
        // Pointers to entries stay good while the map grows. A name that comes twice in the batch
        // is found the second time, so it gets one row, keyed below from its last version.
        added.push_back(&entries_.emplace(unique, std::move(entry)).first->second);
    }
    // Old row to new row, -1 for one that leaves. If B goes from A, B, C, this ends as 0, -1, 1,
    // and the first added message becomes row 2.
    std::vector<int> moved(rows_.size(), -1);
    std::vector<Row> rows;
    rows.reserve(rows_.size() - static_cast<size_t>(leaving.size()) + added.size());
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (leaving.contains(rows_[i].entry))
            continue;
        moved[i] = static_cast<int>(rows.size());
        rows.push_back(updated.contains(rows_[i].entry) ? KeyedRow(rows_[i].entry) : rows_[i]);
    }
    for (const ListEntry* entry : added)
        rows.push_back(KeyedRow(entry));
    rows_.swap(rows);
    // Only now that no row in rows_ points at them.
    for (const QString& unique : gone)
        entries_.erase(unique);
    const QModelIndexList persistent = persistentIndexList();
    QModelIndexList now;
    now.reserve(persistent.size());
    for (const QModelIndex& was : persistent) {
        const int row = was.row() < static_cast<int>(moved.size()) ? moved[was.row()] : -1;
        now.append(row >= 0 ? index(row, was.column()) : QModelIndex());
    }
    // Selections and the current row follow their message to its new place; an index on a removed
    // row becomes invalid.
    changePersistentIndexList(persistent, now);
    Q_EMIT layoutChanged();
}

const ListEntry* MessageRows::Entry(int row) const
{
    return row >= 0 && row < Total() ? rows_[row].entry : nullptr;
}

// Goes over all the rows, as they have no order to search by. The entry's address identifies the
// row, so no names are compared.
int MessageRows::RowOf(const QString& unique) const
{
    const auto found = entries_.find(unique);
    if (found == entries_.end())
        return -1;
    const ListEntry* entry = &found->second;
    const auto at = std::find_if(rows_.begin(), rows_.end(), [entry](const Row& row) { return row.entry == entry; });
    return at != rows_.end() ? static_cast<int>(at - rows_.begin()) : -1;
}

// Packs the first 16 UTF-16 units of the name into four 64-bit words, the first unit highest, so
// that comparing numbers gives the same order as comparing text. "ab" makes the first word
// 0x0061006200000000. A shorter name leaves zeros and sorts before a longer one it begins.
MessageRows::Row MessageRows::KeyedRow(const ListEntry* entry)
{
    Row row;
    row.entry = entry;
    row.date = entry->date;
    const QString& unique = entry->unique;
    for (qsizetype i = 0; i < 16 && i < unique.size(); ++i)
        row.name[i / 4] |= quint64(unique[i].unicode()) << (16 * (3 - i % 4));
    return row;
}

// Oldest first; the proxy turns it round for descending order. Both rows must exist, as nothing is
// checked here.
bool MessageRows::Before(int a, int b) const
{
    const Row& x = rows_[a];
    const Row& y = rows_[b];
    if (x.date != y.date)
        return x.date < y.date;
    if (x.name != y.name)
        return x.name < y.name;
    // Reached only when dates and the first 16 units are equal. Unique names differ between rows,
    // so two rows never tie and the order is stable from one sort to the next.
    return x.entry->unique < y.entry->unique;
}

int MessageRows::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Total();
}

int MessageRows::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant MessageRows::data(const QModelIndex& index, int role) const
{
    // An invalid index has row -1, for which Entry gives null.
    const ListEntry* entry = Entry(index.row());
    if (!entry || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    switch (index.column()) {
    case PeopleColumn:
        return VisibleLine(fromColumn_ ? entry->from : entry->to);
    case SubjectColumn:
        return entry->parsed ? VisibleLine(entry->subject) : QString("(messaggio illeggibile)");
    case DateColumn:
        return DateText(entry->date);
    case AttachmentsColumn:
        // Only this column has a tooltip of its own, one line per attachment with its size;
        // elsewhere the tooltip repeats the cell's text.
        if (role == Qt::ToolTipRole) {
            QStringList lines;
            for (qsizetype i = 0; i < entry->attachmentNames.size(); ++i)
                lines.append(QString("%1 (%2)").arg(VisibleLine(entry->attachmentNames[i]),
                                                    SizeText(entry->attachmentSizes.value(i))));
            return lines.join('\n');
        }
        return AttachmentText(*entry);
    case OutcomeColumn:
        if (shownOutcomes_ == Outcomes::Sent)
            return outcomes_->Summary(*entry, QDateTime::currentSecsSinceEpoch());
        if (shownOutcomes_ == Outcomes::Reports && outcomes_->Unmatched(entry->unique))
            return QString(localmail::UnmatchedWords);
        return QString();
    default:
        return {};
    }
}

QVariant MessageRows::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case PeopleColumn:
        return fromColumn_ ? QString("Mittente") : QString("Destinatari");
    case SubjectColumn:
        return QString("Oggetto");
    case DateColumn:
        return QString("Data");
    case AttachmentsColumn:
        return QString("Allegati");
    case OutcomeColumn:
        return QString("Esito");
    default:
        return {};
    }
}

} // namespace posta
