#include "posta/MessageListModel.h"

#include <QElapsedTimer>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace posta {
namespace {

// Each batch handed over is sorted in with all rows before it: while a folder is
// read, one goes when it has half as many rows as went before (the sorting then
// costs a few sorts of the whole list, not one per batch), and at least once a
// second.
constexpr int PostAfterMs = 100;
constexpr int PostEveryMs = 1000;
constexpr size_t StampShare = 4096; // files stamped by one task, at least
constexpr size_t ReadInline = 32; // fewer changed files than this are read on the spot

// A folder is read in full once, then comes from its index: that once may use every core,
// also those the process is not pinned to (a reader often waits for the disk).
int Readers()
{
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
}

using Batch = std::shared_ptr<std::vector<ListEntry>>;

} // namespace

// One reading of the folder, shared by the pool's threads: the listing and the
// index (read at the same time), what they say, then the files to read.
struct MessageListModel::Job {
    std::atomic<bool> cancel{false};
    QString folder;
    bool hadEntries = false;
    std::atomic<int> listing{0};
    std::unique_ptr<FolderListing> scan;
    std::atomic<int> stamping{0};
    std::vector<FileStamp> files;
    Entries known; // after Plan: what it says of the files that did not change
    std::vector<ListEntry> toRead;
    std::unique_ptr<EntryReader> reader;
    QSet<QString> present; // every name listed, when the list had entries already
    bool stale = false;
    std::uint64_t listedBytes = 0; // of the store's notes taken into known

    std::atomic<size_t> next{0};
    std::mutex mutex; // guards what follows
    Batch pending = std::make_shared<std::vector<ListEntry>>();
    QElapsedTimer since;
    size_t posted = 0;
    int readers = 0;

    void Plan();
};

// Keeps what is known of the files whose name and stamp did not change; the others are to be read.
void MessageListModel::Job::Plan()
{
    const size_t knownCount = known.size();
    if (hadEntries)
        present.reserve(static_cast<qsizetype>(files.size()));
    // Each entry kept is moved into kept as it is, node and all; what stays in known goes.
    Entries kept;
    kept.reserve(std::min(knownCount, files.size()));
    for (FileStamp& file : files) {
        ListEntry entry;
        entry.SetFile(file.inNew ? QStringLiteral("new") : QStringLiteral("cur"), std::exchange(file.file, {}));
        entry.size = file.size;
        entry.mtimeNs = file.mtimeNs;
        if (hadEntries)
            present.insert(entry.unique);
        // A second file of the same unique name finds it gone from known, and is read.
        const auto found = known.find(entry.unique);
        if (found != known.end() && found->second.sub == entry.sub && found->second.file == entry.file
            && found->second.SameStamp(entry))
            kept.insert(known.extract(found));
        else
            toRead.push_back(std::move(entry));
    }
    files = {};
    known.swap(kept);
    stale = !toRead.empty() || known.size() != knownCount;
}

MessageListModel::MessageListModel(QObject* parent) : QSortFilterProxyModel(parent), rows_(new MessageRows(this))
{
    collator_.setNumericMode(true);
    collator_.setCaseSensitivity(Qt::CaseInsensitive);
    pool_.setMaxThreadCount(Readers());
    saver_.setMaxThreadCount(1);
    setSourceModel(rows_);
    sort(DateColumn, Qt::DescendingOrder);
}

MessageListModel::~MessageListModel()
{
    Stop();
    SaveIndexIfChanged();
    saver_.waitForDone();
}

void MessageListModel::Stop()
{
    for (const auto& job : jobs_)
        job->cancel = true;
    pool_.clear();
    pool_.waitForDone();
    jobs_.clear();
    reading_ = 0;
}

std::shared_ptr<MessageListModel::Job> MessageListModel::NewJob()
{
    auto job = std::make_shared<Job>();
    job->folder = folderPath_;
    jobs_.push_back(job);
    ++reading_;
    return job;
}

bool MessageListModel::Running(const std::shared_ptr<Job>& job) const
{
    return std::find(jobs_.begin(), jobs_.end(), job) != jobs_.end();
}

void MessageListModel::SetFolder(const QString& folderPath, bool fromColumn)
{
    if (folderPath == folderPath_ && fromColumn == rows_->FromColumn()) {
        Rescan();
        return;
    }
    Stop();
    SaveIndexIfChanged();
    folderPath_ = folderPath;
    indexStale_ = false;
    listedBytes_ = 0;
    toRead_ = read_ = 0;
    Changing().Reset();
    rows_->SetFromColumn(fromColumn);
    Start({});
}

void MessageListModel::Rescan()
{
    if (folderPath_.isEmpty())
        return;
    Stop();
    Start(rows_->Known());
}

// Lists the folder and reads its index (or takes what is known) on the pool; the
// plan comes back here, and the files it found changed are read on the pool.
void MessageListModel::Start(Entries known)
{
    const std::shared_ptr<Job> job = NewJob();
    const bool fromIndex = known.empty();
    job->hadEntries = rows_->Total() > 0;
    job->known = std::move(known);
    job->listing = fromIndex ? 2 : 1;
    const auto listed = [this, job] {
        if (--job->listing > 0 || job->cancel)
            return;
        job->Plan();
        QMetaObject::invokeMethod(this, [this, job] { Planned(job); }, Qt::QueuedConnection);
    };
    pool_.start([this, job, listed] {
        job->scan = std::make_unique<FolderListing>(job->folder);
        // The stamps in shares on the pool: a folder whose files are not in memory waits on the disk for each.
        const size_t count = job->scan->Count();
        const size_t shares = std::clamp<size_t>(count / StampShare, 1, static_cast<size_t>(Readers()));
        job->stamping = static_cast<int>(shares);
        for (size_t share = 0; share < shares; ++share)
            pool_.start([job, listed, share, shares, count] {
                if (!job->cancel)
                    job->scan->Stamp(count * share / shares, count * (share + 1) / shares);
                if (--job->stamping > 0)
                    return;
                job->files = job->scan->Take();
                job->scan.reset();
                listed();
            });
    });
    if (fromIndex)
        pool_.start([job, listed] {
            job->known = LoadIndex(IndexPath(job->folder));
            job->listedBytes = TakeListed(job->folder, &job->known);
            listed();
        });
}

void MessageListModel::Planned(const std::shared_ptr<Job>& job)
{
    if (!Running(job))
        return;
    // Notes taken are saved into the index, and then dropped.
    indexStale_ = indexStale_ || job->stale || job->listedBytes > 0;
    listedBytes_ = std::max(listedBytes_, job->listedBytes);
    toRead_ += static_cast<int>(job->toRead.size());
    if (rows_->Total() == 0 && !job->known.empty()) {
        // A folder just opened takes what its index says as it is.
        Changing().Reset(std::exchange(job->known, {}));
    } else {
        // On a rescan the unchanged entries are those the list has already.
        std::vector<ListEntry> batch;
        if (!job->hadEntries)
            for (auto& [unique, entry] : job->known)
                batch.push_back(std::move(entry));
        QStringList gone;
        if (!job->present.isEmpty() || job->known.empty())
            for (const auto& [unique, entry] : rows_->Known()) {
                ListEntry now;
                // One that came after the listing was made is still there.
                if (!job->present.contains(unique) && !StampFile(folderPath_, entry.sub, entry.file, &now))
                    gone.append(unique);
            }
        job->known = {};
        Changing().Merge(std::move(batch), gone);
    }
    Read(job, std::exchange(job->toRead, {}));
}

void MessageListModel::Read(const std::shared_ptr<Job>& job, std::vector<ListEntry> toRead)
{
    if (toRead.empty()) {
        Take(job, {}, true);
        return;
    }
    job->toRead = std::move(toRead);
    job->reader = std::make_unique<EntryReader>(job->folder);
    const int readers = std::min(Readers(), static_cast<int>(job->toRead.size()));
    job->readers = readers; // counted down by the readers themselves
    job->since.start();
    for (int i = 0; i < readers; ++i)
        pool_.start([this, job] { ReadShare(job); });
}

void MessageListModel::ReadShare(const std::shared_ptr<Job>& job)
{
    const auto post = [this, job](bool last) {
        job->posted += job->pending->size();
        const Batch batch = std::exchange(job->pending, std::make_shared<std::vector<ListEntry>>());
        QMetaObject::invokeMethod(this, [this, job, batch, last] { Take(job, std::move(*batch), last); },
                                  Qt::QueuedConnection);
    };
    for (;;) {
        const size_t i = job->next++;
        if (i >= job->toRead.size() || job->cancel)
            break;
        job->reader->Read(&job->toRead[i]);
        std::lock_guard lock(job->mutex);
        job->pending->push_back(std::move(job->toRead[i]));
        const qint64 since = job->since.elapsed();
        if ((since >= PostAfterMs && job->pending->size() * 2 >= job->posted) || since >= PostEveryMs) {
            job->since.restart();
            post(false);
        }
    }
    std::lock_guard lock(job->mutex);
    if (--job->readers == 0 && !job->cancel)
        post(true);
}

void MessageListModel::Take(const std::shared_ptr<Job>& job, std::vector<ListEntry> batch, bool last)
{
    const auto at = std::find(jobs_.begin(), jobs_.end(), job);
    if (at == jobs_.end())
        return;
    read_ += static_cast<int>(batch.size());
    Changing().Merge(std::move(batch), {});
    if (!last) {
        Q_EMIT Progress(read_, toRead_);
        return;
    }
    jobs_.erase(at);
    if (--reading_ > 0)
        return;
    toRead_ = read_ = 0;
    SaveIndexIfChanged();
    Q_EMIT Loaded();
}

void MessageListModel::Apply(const QStringList& changedKeys)
{
    const Entries& known = rows_->Known();
    std::vector<ListEntry> renamed;
    std::vector<ListEntry> toRead;
    QStringList gone;
    for (const QString& key : changedKeys) {
        const QString sub = key.section('/', 0, 0);
        const QString file = key.section('/', 1);
        ListEntry stamp;
        const bool exists = StampFile(folderPath_, sub, file, &stamp);
        const auto found = known.find(exists ? stamp.unique : file.section(':', 0, 0));
        if (!exists) {
            if (found != known.end() && found->second.sub == sub && found->second.file == file)
                gone.append(found->first);
            continue;
        }
        if (found != known.end() && found->second.SameStamp(stamp)) {
            // Renamed only (a flag set, or moved from new to cur): what it says is the same.
            if (found->second.sub != sub || found->second.file != file) {
                ListEntry moved = found->second;
                moved.SetFile(sub, file);
                renamed.push_back(std::move(moved));
            }
            continue;
        }
        toRead.push_back(std::move(stamp));
    }
    if (renamed.empty() && toRead.empty() && gone.isEmpty())
        return;
    indexStale_ = true;
    if (toRead.size() <= ReadInline) {
        const EntryReader reader(folderPath_);
        for (ListEntry& entry : toRead) {
            reader.Read(&entry);
            renamed.push_back(std::move(entry));
        }
        toRead.clear();
    }
    Changing().Merge(std::move(renamed), gone);
    if (!toRead.empty()) {
        const std::shared_ptr<Job> job = NewJob();
        toRead_ += static_cast<int>(toRead.size());
        Read(job, std::move(toRead));
    }
}

// The index is written on a thread of its own, from the entries as they are:
// they stay as they are until it is written (Changing waits for it).
void MessageListModel::SaveIndexIfChanged()
{
    if (!indexStale_ || reading_ > 0 || folderPath_.isEmpty())
        return;
    saver_.waitForDone();
    auto entries = std::make_shared<std::vector<const ListEntry*>>();
    entries->reserve(rows_->Known().size());
    for (const auto& [unique, entry] : rows_->Known())
        entries->push_back(&entry);
    // Stale again only if it cannot be written; a change meanwhile makes it so anyway.
    indexStale_ = false;
    const std::uint64_t listed = std::exchange(listedBytes_, 0);
    saver_.start([this, entries, folder = folderPath_, listed] {
        const bool saved = SaveIndex(IndexPath(folder), *entries);
        if (saved)
            ForgetListed(folder, listed);
        QMetaObject::invokeMethod(
            this, [this, saved, folder, listed] { Saved(saved, folder, listed); }, Qt::QueuedConnection);
    });
}

void MessageListModel::Saved(bool saved, const QString& folder, std::uint64_t listed)
{
    if (saved || folder != folderPath_)
        return; // another folder's index that cannot be written is read in full at its next opening
    indexStale_ = true;
    listedBytes_ = std::max(listedBytes_, listed);
}

MessageRows& MessageListModel::Changing()
{
    saver_.waitForDone();
    return *rows_;
}

bool MessageListModel::filterAcceptsRow(int sourceRow, const QModelIndex&) const
{
    if (filter_.isEmpty())
        return true;
    const ListEntry* entry = rows_->Entry(sourceRow);
    return entry->subject.contains(filter_, Qt::CaseInsensitive) || entry->to.contains(filter_, Qt::CaseInsensitive)
        || entry->from.contains(filter_, Qt::CaseInsensitive);
}

bool MessageListModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    // By date the rows' own keys decide, without a look at the entries.
    const int column = sortColumn();
    if (column != DateColumn) {
        const ListEntry* a = rows_->Entry(left.row());
        const ListEntry* b = rows_->Entry(right.row());
        int order = 0;
        if (column == PeopleColumn)
            order = rows_->FromColumn() ? collator_.compare(a->from, b->from) : collator_.compare(a->to, b->to);
        else if (column == SubjectColumn)
            order = collator_.compare(a->subject, b->subject);
        else if (column == AttachmentsColumn)
            order = collator_.compare(a->attachmentNames.value(0), b->attachmentNames.value(0));
        else if (column == OutcomeColumn)
            order = rows_->OutcomeRank(*a) - rows_->OutcomeRank(*b);
        if (order != 0)
            return order < 0;
    }
    return rows_->Before(left.row(), right.row());
}

void MessageListModel::SetOutcomes(const SentOutcomes* outcomes, MessageRows::Outcomes shown)
{
    rows_->SetOutcomes(outcomes, shown);
}

MessageRows::Outcomes MessageListModel::ShownOutcomes() const
{
    return rows_->ShownOutcomes();
}

void MessageListModel::OutcomesChanged()
{
    rows_->OutcomesChanged();
    if (sortColumn() == OutcomeColumn)
        invalidate();
}

void MessageListModel::SetFilter(const QString& text)
{
    if (text.trimmed() == filter_)
        return;
    filter_ = text.trimmed();
    // One new layout, not a row removed at a time: the selection stays on what is still shown.
    invalidate();
}

const ListEntry* MessageListModel::Entry(int row) const
{
    return rows_->Entry(mapToSource(index(row, 0)).row());
}

QString MessageListModel::Path(int row) const
{
    const ListEntry* entry = Entry(row);
    return entry ? folderPath_ + '/' + entry->sub + '/' + entry->file : QString();
}

int MessageListModel::RowOf(const QString& unique) const
{
    const int row = rows_->RowOf(unique);
    return row < 0 ? -1 : mapFromSource(rows_->index(row, 0)).row();
}

} // namespace posta
