#pragma once

#include "posta/FolderIndex.h"

#include <QAbstractTableModel>

#include <array>
#include <vector>

namespace posta {

class SentOutcomes;

// The messages of one folder, one row each in the order they became known;
// MessageListModel sorts and filters them for the view. A message is known by
// its unique name: an entry with a name already there replaces it.
class MessageRows : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { PeopleColumn, SubjectColumn, DateColumn, AttachmentsColumn, OutcomeColumn, ColumnCount };
    // What the Esito column shows: nothing, what became of a sent message, or a report that matched nothing.
    enum class Outcomes { None, Sent, Reports };

    explicit MessageRows(QObject* parent = nullptr);

    // The first column shows the sender instead of the recipients.
    void SetFromColumn(bool fromColumn);
    bool FromColumn() const { return fromColumn_; }
    // The Esito column from outcomes (which must outlive this), or none.
    void SetOutcomes(const SentOutcomes* outcomes, Outcomes shown);
    Outcomes ShownOutcomes() const { return shownOutcomes_; }
    // The outcome store changed: the Esito column is read again.
    void OutcomesChanged();
    // The Esito column's order: least good first.
    int OutcomeRank(const ListEntry& entry) const;

    // Starts again with these entries (none: an empty list).
    void Reset(Entries entries = {});
    // Adds or updates the entries of batch; removes the unique names in gone.
    void Merge(std::vector<ListEntry> batch, const QStringList& gone);

    const Entries& Known() const { return entries_; }
    int Total() const { return static_cast<int>(rows_.size()); }
    const ListEntry* Entry(int row) const;
    int RowOf(const QString& unique) const;
    // Whether row a comes before row b by date, then unique name: the order under every column.
    bool Before(int a, int b) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    // A row with the key it sorts by, kept beside it: sorting a large folder reads
    // these, side by side, instead of each message's entry.
    struct Row {
        const ListEntry* entry = nullptr;
        qint64 date = 0;
        std::array<quint64, 4> name{}; // the unique name's first sixteen UTF-16 units
    };
    static Row KeyedRow(const ListEntry* entry);

    void MergeRowByRow(std::vector<ListEntry> batch, const QStringList& gone);
    void MergeAtOnce(std::vector<ListEntry> batch, const QStringList& gone);

    Entries entries_; // nodes stay put: rows_ points into it
    std::vector<Row> rows_;
    bool fromColumn_ = false;
    const SentOutcomes* outcomes_ = nullptr;
    Outcomes shownOutcomes_ = Outcomes::None;
};

} // namespace posta
