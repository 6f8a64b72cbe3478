#pragma once

#include "posta/FolderIndex.h"
#include "posta/MessageRows.h"

#include <QCollator>
#include <QSortFilterProxyModel>
#include <QThreadPool>

#include <memory>
#include <vector>

namespace posta {

// The messages of one folder, as the list shows them: loaded from the folder's
// header index, with only the files it does not know read (on a thread pool).
// Rows are sorted (by the chosen column, then date, then unique name) and
// filtered; a row is found by the message's unique name, never by position.
class MessageListModel : public QSortFilterProxyModel {
    Q_OBJECT

public:
    using Column = MessageRows::Column;
    using enum MessageRows::Column;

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
    // Writes the header index when it no longer matches what is known, on a
    // thread of its own (the window goes on meanwhile).
    void SaveIndexIfChanged();

    // The Esito column, from outcomes (which must outlive this), or none.
    void SetOutcomes(const SentOutcomes* outcomes, MessageRows::Outcomes shown);
    MessageRows::Outcomes ShownOutcomes() const;
    void OutcomesChanged();

    // Only the messages whose recipients, sender or subject hold text.
    void SetFilter(const QString& text);
    // Every message of the folder, shown or filtered out.
    int Total() const { return rows_->Total(); }
    bool Loading() const { return reading_ > 0; }

    const ListEntry* Entry(int row) const;
    QString Path(int row) const;
    // The row of the message with this unique name, -1 when not shown.
    int RowOf(const QString& unique) const;

Q_SIGNALS:
    // Reading the folder: done of total files read; Loaded once all are.
    void Progress(int done, int total);
    void Loaded();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    struct Job;

    void Stop();
    std::shared_ptr<Job> NewJob();
    bool Running(const std::shared_ptr<Job>& job) const;
    void Start(Entries known);
    void Planned(const std::shared_ptr<Job>& job);
    // Reads the files on the pool's threads, handing them over in batches.
    void Read(const std::shared_ptr<Job>& job, std::vector<ListEntry> toRead);
    void ReadShare(const std::shared_ptr<Job>& job);
    void Take(const std::shared_ptr<Job>& job, std::vector<ListEntry> batch, bool last);
    void Saved(bool saved, const QString& folder, std::uint64_t listed);
    // The rows, to be changed: once an index being written from them is written.
    MessageRows& Changing();

    MessageRows* rows_;
    QThreadPool pool_;
    QThreadPool saver_; // one index written at a time
    QString folderPath_;
    std::vector<std::shared_ptr<Job>> jobs_;
    int reading_ = 0;
    int toRead_ = 0;
    int read_ = 0;
    bool indexStale_ = false;
    std::uint64_t listedBytes_ = 0; // the store's notes read, dropped once the index is saved
    QString filter_;
    QCollator collator_;
};

} // namespace posta
