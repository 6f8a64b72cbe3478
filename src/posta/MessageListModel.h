#pragma once

#include "posta/FolderIndex.h"

#include <QAbstractTableModel>
#include <QCollator>

#include <atomic>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

namespace posta {

// The messages of one folder, as the list shows them: loaded from the folder's
// header index, with only the files it does not know read (off the GUI thread).
// Rows are sorted (by the chosen column, then date, then unique name) and
// filtered; a row is found by the message's unique name, never by position.
class MessageListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { PeopleColumn, SubjectColumn, DateColumn, AttachmentsColumn, ColumnCount };

    explicit MessageListModel(QObject* parent = nullptr);
    ~MessageListModel() override;

    // Shows the folder at folderPath (fromColumn: the first column shows the
    // sender instead of the recipients). The same folder again only rescans it.
    void SetFolder(const QString& folderPath, bool fromColumn);
    const QString& FolderPath() const { return folderPath_; }

    // What changed in the folder: each "sub/file" named is looked at again.
    void Apply(const QStringList& changedKeys);
    // Looks at every file of the folder again, reading only what changed.
    void Rescan();
    // Writes the header index when it no longer matches what is known.
    void SaveIndexIfChanged();

    // Only the messages whose recipients, sender or subject hold text.
    void SetFilter(const QString& text);
    // Every message of the folder, shown or filtered out.
    int Total() const { return static_cast<int>(entries_.size()); }
    bool Loading() const { return reading_ > 0; }

    const ListEntry* Entry(int row) const;
    QString Path(int row) const;
    // The row of the message with this unique name, -1 when not shown.
    int RowOf(const QString& unique) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

Q_SIGNALS:
    // Reading the folder: done of total files read; Loaded once all are.
    void Progress(int done, int total);
    void Loaded();

private:
    struct Job;
    using Batch = std::shared_ptr<std::vector<ListEntry>>;

    void Stop();
    void Start(Entries known);
    void Read(std::vector<ListEntry> toRead);
    void Take(const std::shared_ptr<Job>& job, const Batch& batch, bool last);
    // Adds or updates entries (one per unique name); removes the unique names in gone.
    void Merge(std::vector<ListEntry> batch, const QStringList& gone);
    bool Less(const ListEntry* a, const ListEntry* b) const;
    bool Accepts(const ListEntry& entry) const;
    void Rebuild();

    QString folderPath_;
    bool fromColumn_ = false;
    Entries entries_; // nodes stay put
    std::vector<const ListEntry*> shown_;
    std::vector<std::shared_ptr<Job>> jobs_;
    int reading_ = 0;
    int toRead_ = 0;
    int read_ = 0;
    bool indexStale_ = false;
    QString filter_;
    int sortColumn_ = DateColumn;
    Qt::SortOrder sortOrder_ = Qt::DescendingOrder;
    QCollator collator_;
};

} // namespace posta
