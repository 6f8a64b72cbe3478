/*
 * Feeds a table view with the messages of one folder, reading files on worker threads and changing
 * the model on the GUI thread alone. Start compares the files on disk with the entries already
 * known and posts its results as queued calls; Take counts them and Merge puts them into entries_.
 * shown_ holds sorted pointers into entries_, so an entry has to leave shown_ before it is erased.
 * A job counts while it is in jobs_: Stop empties that list, and calls still in the queue then do
 * nothing. A new filter or sort order goes through Rebuild.
 */
#include "posta/MessageListModel.h"

#include "posta/PreviewPane.h"
#include "posta/VisibleText.h"

#include <QElapsedTimer>
#include <QFont>
#include <QSet>

#include <algorithm>
#include <mutex>

namespace posta {
namespace {

constexpr int PostEveryMs = 100;
// The bound itself is included: 32 files are read inline, 33 go to a thread. Merge uses the same
// number to choose between row-by-row signals and one layout change.
constexpr int ReadInline = 32; // fewer changed files than this are read on the spot

// A folder is read in full once, then comes from its index: that once may use every core.
int Readers()
{
    // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 1.
    // The result includes the job's own thread.
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 1u, 16u));
}

QString AttachmentText(const ListEntry& entry)
{
    QStringList names;
    for (const QString& name : entry.attachmentNames)
        names.append(name.isEmpty() ? QString("(senza nome)") : VisibleLine(name));
    return names.join(", ");
}

} // namespace

// One background reading. jobs_, the thread and the queued calls share it, and its thread has to
// be joined before the last of them lets go, since destroying a joinable std::thread ends the
// program. Stop and the last Take do that join.
struct MessageListModel::Job {
    std::atomic<bool> cancel{false};
    std::thread thread;
};

MessageListModel::MessageListModel(QObject* parent) : QAbstractTableModel(parent)
{
    // Numbers inside text compare by value, so "Fattura 9" comes before "Fattura 10".
    collator_.setNumericMode(true);
    collator_.setCaseSensitivity(Qt::CaseInsensitive);
}

MessageListModel::~MessageListModel()
{
    // The workers hold this, so they must end first. Stop also sets reading_ to 0, without which
    // SaveIndexIfChanged would return at once.
    Stop();
    SaveIndexIfChanged();
}

void MessageListModel::Stop()
{
    // The flag is set on all jobs before the first join, so that they wind down together. Workers
    // look at it between files: the wait lasts as long as the files being read at that moment.
    for (const auto& job : jobs_)
        job->cancel = true;
    for (const auto& job : jobs_)
        if (job->thread.joinable())
            job->thread.join();
    // Batches already queued look for their job here, do not find it and are dropped, so nothing
    // of the old folder reaches the new one.
    jobs_.clear();
    reading_ = 0;
}

void MessageListModel::SetFolder(const QString& folderPath, bool fromColumn)
{
    if (folderPath == folderPath_ && fromColumn == fromColumn_) {
        Rescan();
        return;
    }
    // The save needs the old folderPath_ and entries_, and a reading_ of 0, so it stands between
    // Stop and the reset. A reading cut short can still save what was merged; the other files are
    // then read at the next opening.
    Stop();
    SaveIndexIfChanged();
    beginResetModel();
    entries_.clear();
    shown_.clear();
    folderPath_ = folderPath;
    fromColumn_ = fromColumn;
    indexStale_ = false;
    toRead_ = read_ = 0;
    endResetModel();
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
    // An empty argument makes Start load the index from disk.
    Start({});
}

void MessageListModel::Rescan()
{
    if (folderPath_.isEmpty())
        return;
    Stop();
    // The thread gets a copy of the entries, so the list stays usable while the folder is
    // compared. With no entries yet, this reads the index as a first opening does.
    Start(entries_);
}

// Lists the folder, keeps what the index (or known) says of the files that did
// not change, and reads the others on several threads, handing them over in batches.
void MessageListModel::Start(Entries given)
{
    auto job = std::make_shared<Job>();
    jobs_.push_back(job);
    ++reading_;
    // The worker uses this copy and leaves the model's members to the GUI thread.
    const QString folder = folderPath_;
    const bool fromIndex = given.empty();
    const bool hadEntries = !entries_.empty();
    // The calls posted from here run once control is back in the event loop, so job->thread is
    // already assigned when Take joins it.
    job->thread = std::thread([this, job, folder, known = std::move(given), fromIndex, hadEntries]() mutable {
        // The listing and the index are read at the same time: both are needed before anything shows.
        std::vector<FileStamp> files;
        std::thread scan([&] { files = ScanFolder(folder); });
        if (fromIndex)
            known = LoadIndex(IndexPath(folder));
        // files belongs to the scan thread until this join.
        scan.join();
        // Taken before the pruning below, to tell later whether entries were dropped.
        const size_t knownCount = known.size();
        // What the index says of a file that did not change is kept where it is;
        // a folder just opened then takes that container as its own.
        auto built = std::make_shared<Entries>();
        auto listed = std::make_shared<std::vector<ListEntry>>();
        std::vector<ListEntry> toRead;
        auto present = std::make_shared<QSet<QString>>();
        if (hadEntries)
            present->reserve(static_cast<qsizetype>(files.size()));
        QSet<QString> kept;
        kept.reserve(static_cast<qsizetype>(files.size()));
        for (FileStamp& file : files) {
            ListEntry entry;
            entry.SetFile(file.inNew ? QStringLiteral("new") : QStringLiteral("cur"), std::exchange(file.file, {}));
            entry.size = file.size;
            entry.mtimeNs = file.mtimeNs;
            if (hadEntries)
                present->insert(entry.unique);
            // An entry is kept when directory, file name and stamp all match. A message renamed
            // since then is read again here, while Apply reuses what is known of it.
            const auto found = known.find(entry.unique);
            if (found != known.end() && found->second.sub == entry.sub && found->second.file == entry.file
                && found->second.SameStamp(entry) && !kept.contains(entry.unique))
                kept.insert(entry.unique);
            else
                toRead.push_back(std::move(entry));
        }
        files = {};
        for (auto it = known.begin(); it != known.end();)
            it = kept.contains(it->first) ? std::next(it) : known.erase(it);
        kept = {};
        // With rows on show the kept entries travel as a list for Merge. Otherwise the whole
        // container is handed over, which moves no entry in memory.
        if (hadEntries) {
            listed->reserve(known.size());
            for (auto& [unique, entry] : known)
                listed->push_back(std::move(entry));
            known = {};
        } else {
            built->swap(known);
        }
        if (job->cancel)
            return;
        // The index is stale when a file must be read or an entry was dropped: with 100 known, 98
        // kept and none to read, 98 differs from 100.
        const bool stale = !toRead.empty() || listed->size() + built->size() != knownCount;
        const int count = static_cast<int>(toRead.size());
        QMetaObject::invokeMethod(this, [this, job, listed, built, present, stale, count] {
            // Stop has dropped this job, and the folder may be another one by now.
            if (std::find(jobs_.begin(), jobs_.end(), job) == jobs_.end())
                return;
            indexStale_ = indexStale_ || stale;
            toRead_ += count;
            // The usual first opening: one reset and one sort for the whole index, instead of
            // merging it.
            if (entries_.empty() && !built->empty()) {
                beginResetModel();
                entries_.swap(*built);
                for (const auto& [unique, entry] : entries_)
                    if (Accepts(entry))
                        shown_.push_back(&entry);
                std::sort(shown_.begin(), shown_.end(),
                          [this](const ListEntry* x, const ListEntry* y) { return Less(x, y); });
                endResetModel();
                return;
            }
            // Apply has added messages while the index was loading, so entries_ is no longer empty
            // and the index entries are merged into it.
            for (auto& [unique, entry] : *built)
                listed->push_back(std::move(entry));
            QStringList gone;
            // present was filled only if rows were on show at the start. Without it, a missing
            // name proves nothing, so entries are checked just when nothing was listed either, and
            // StampFile has the last word on whether a file is gone.
            if (!present->isEmpty() || listed->empty())
                for (const auto& [unique, entry] : entries_) {
                    ListEntry now;
                    // One that came after the listing was made is still there.
                    if (!present->contains(unique) && !StampFile(folderPath_, entry.sub, entry.file, &now))
                        gone.append(unique);
                }
            Merge(std::move(*listed), gone);
        }, Qt::QueuedConnection);

        // Hands each index to one thread, so toRead[i] needs no lock. The mutex guards pending and
        // since.
        std::atomic<size_t> next{0};
        std::mutex mutex;
        auto pending = std::make_shared<std::vector<ListEntry>>();
        QElapsedTimer since;
        since.start();
        auto work = [&] {
            for (;;) {
                const size_t i = next++;
                if (i >= toRead.size() || job->cancel)
                    return;
                // Done outside the lock, so that the threads read files side by side.
                ReadEntry(folder, &toRead[i]);
                std::lock_guard lock(mutex);
                pending->push_back(std::move(toRead[i]));
                // Looked at when a file is finished, under the lock, so one thread sends the
                // batch. What gathers after the last sending goes out with the final Take.
                if (since.elapsed() >= PostEveryMs) {
                    Batch batch = std::move(pending);
                    // The move left pending null; the next thread needs a vector there before the
                    // lock is released.
                    pending = std::make_shared<std::vector<ListEntry>>();
                    since.restart();
                    QMetaObject::invokeMethod(this, [this, job, batch] { Take(job, batch, false); },
                                              Qt::QueuedConnection);
                }
            }
        };
        std::vector<std::thread> helpers;
        // This thread works too, hence the start from 1: 8 readers and 3 files make 2 helpers, and
        // 0 or 1 file makes none.
        for (int i = 1; i < Readers() && static_cast<size_t>(i) < toRead.size(); ++i)
            helpers.emplace_back(work);
        work();
        // The helpers use locals of this thread by reference, and pending is complete only when
        // they have ended.
        for (std::thread& helper : helpers)
            helper.join();
        if (job->cancel)
            return;
        // Sent even when there was nothing to read: this call is what joins the thread, lowers
        // reading_ and leads to Loaded.
        QMetaObject::invokeMethod(this, [this, job, batch = pending] { Take(job, batch, true); },
                                  Qt::QueuedConnection);
    });
}

// Reads changed files that were too many to read on the spot.
void MessageListModel::Read(std::vector<ListEntry> toRead)
{
    auto job = std::make_shared<Job>();
    jobs_.push_back(job);
    ++reading_;
    // Added to the total of a Start that may still be running, so Progress covers both.
    toRead_ += static_cast<int>(toRead.size());
    const QString folder = folderPath_;
    // One thread and one batch at the end, without Progress calls on the way.
    job->thread = std::thread([this, job, folder, files = std::move(toRead)]() mutable {
        auto batch = std::make_shared<std::vector<ListEntry>>();
        for (ListEntry& file : files) {
            if (job->cancel)
                return;
            ReadEntry(folder, &file);
            batch->push_back(std::move(file));
        }
        QMetaObject::invokeMethod(this, [this, job, batch] { Take(job, batch, true); }, Qt::QueuedConnection);
    });
}

void MessageListModel::Take(const std::shared_ptr<Job>& job, const Batch& batch, bool last)
{
    // Runs on the GUI thread. Until the last batch the job stays in jobs_, so that Stop can still
    // cancel and join it.
    const auto at = std::find(jobs_.begin(), jobs_.end(), job);
    if (at == jobs_.end())
        return;
    // Counted first, because the next line moves the entries out of the batch.
    read_ += static_cast<int>(batch->size());
    Merge(std::move(*batch), {});
    if (!last) {
        Q_EMIT Progress(read_, toRead_);
        return;
    }
    // Posting this call was the last step of the thread, so the join hardly waits.
    job->thread.join();
    jobs_.erase(at);
    // Another job may still be reading; the save and Loaded wait for the last one to finish.
    if (--reading_ > 0)
        return;
    toRead_ = read_ = 0;
    SaveIndexIfChanged();
    Q_EMIT Loaded();
}

void MessageListModel::Apply(const QStringList& changedKeys)
{
    std::vector<ListEntry> renamed;
    std::vector<ListEntry> toRead;
    QStringList gone;
    for (const QString& key : changedKeys) {
        // "cur/123.host:2,S" splits into "cur" and "123.host:2,S".
        const QString sub = key.section('/', 0, 0);
        const QString file = key.section('/', 1);
        ListEntry stamp;
        const bool exists = StampFile(folderPath_, sub, file, &stamp);
        // For a missing file the unique name comes from the key, as the part before the colon:
        // "123.host".
        const auto known = entries_.find(exists ? stamp.unique : file.section(':', 0, 0));
        if (!exists) {
            // A rename may give two keys. The old name lands in gone and the new one in renamed,
            // and Merge then lets the new one win. An old name that the entry no longer carries
            // removes nothing.
            if (known != entries_.end() && known->second.sub == sub && known->second.file == file)
                gone.append(known->first);
            continue;
        }
        if (known != entries_.end() && known->second.SameStamp(stamp)) {
            // Renamed only (a flag set, or moved from new to cur): what it says is the same.
            if (known->second.sub != sub || known->second.file != file) {
                // A copy, so that the change goes through Merge, which tells the view.
                ListEntry moved = known->second;
                moved.SetFile(sub, file);
                renamed.push_back(std::move(moved));
            }
            continue;
        }
        toRead.push_back(std::move(stamp));
    }
    if (renamed.empty() && toRead.empty() && gone.isEmpty())
        return;
    // Set before the reading, so that the save made by the last Take finds it.
    indexStale_ = true;
    if (toRead.size() <= ReadInline) {
        for (ListEntry& entry : toRead) {
            ReadEntry(folderPath_, &entry);
            renamed.push_back(std::move(entry));
        }
        toRead.clear();
    }
    // Renames and removals show at once; a large set of changed files follows from Read.
    Merge(std::move(renamed), gone);
    if (!toRead.empty())
        Read(std::move(toRead));
}

void MessageListModel::SaveIndexIfChanged()
{
    // During a reading entries_ may lack messages, and an index written then would lack them too.
    if (!indexStale_ || reading_ > 0 || folderPath_.isEmpty())
        return;
    std::vector<const ListEntry*> entries;
    entries.reserve(entries_.size());
    for (const auto& [unique, entry] : entries_)
        entries.push_back(&entry);
    // After a failed write the flag stays set, and the next call tries again.
    if (SaveIndex(IndexPath(folderPath_), entries))
        indexStale_ = false;
}

bool MessageListModel::Accepts(const ListEntry& entry) const
{
    if (filter_.isEmpty())
        return true;
    return entry.subject.contains(filter_, Qt::CaseInsensitive) || entry.to.contains(filter_, Qt::CaseInsensitive)
        || entry.from.contains(filter_, Qt::CaseInsensitive);
}

// A strict order over the entries: column, then date, then unique name. As unique names do not
// repeat in entries_, no two entries tie, and the binary searches in RowOf and Merge rely on that.
bool MessageListModel::Less(const ListEntry* a, const ListEntry* b) const
{
    // Swapping the sides reverses the tie-breakers too. For dates 200 and 100 it compares 100 <
    // 200, so the newer message comes first.
    if (sortOrder_ == Qt::DescendingOrder)
        std::swap(a, b);
    int order = 0;
    switch (sortColumn_) {
    case PeopleColumn:
        order = fromColumn_ ? collator_.compare(a->from, b->from) : collator_.compare(a->to, b->to);
        break;
    case SubjectColumn:
        order = collator_.compare(a->subject, b->subject);
        break;
    case AttachmentsColumn:
        // value(0) is an empty string for a message without attachments.
        order = collator_.compare(a->attachmentNames.value(0), b->attachmentNames.value(0));
        break;
    // The date column leaves order at 0 and is decided by the date below.
    default:
        break;
    }
    if (order != 0)
        return order < 0;
    if (a->date != b->date)
        return a->date < b->date;
    return a->unique < b->unique;
}

void MessageListModel::Merge(std::vector<ListEntry> batch, const QStringList& goneNames)
{
    // A message renamed (new to cur, a flag) is in the batch under its new file: it stays.
    QStringList gone;
    if (!goneNames.isEmpty()) {
        QSet<QString> inBatch;
        for (const ListEntry& entry : batch)
            inBatch.insert(entry.unique);
        for (const QString& unique : goneNames)
            if (!inBatch.contains(unique))
                gone.append(unique);
    }
    if (batch.empty() && gone.isEmpty())
        return;
    // A few changes are announced row by row; many would cost a shift of shown_ and a signal
    // apiece, so they become one layout change.
    const bool few = batch.size() + static_cast<size_t>(gone.size()) <= ReadInline;
    if (few) {
        // Row by row, so that the view keeps its selection and scroll as they are.
        auto remove = [this](const ListEntry* entry) {
            const int row = RowOf(entry->unique);
            // The entry is filtered out and has no row to remove.
            if (row < 0)
                return;
            beginRemoveRows(QModelIndex(), row, row);
            shown_.erase(shown_.begin() + row);
            endRemoveRows();
        };
        auto insert = [this](const ListEntry* entry) {
            if (!Accepts(*entry))
                return;
            const auto at = std::lower_bound(shown_.begin(), shown_.end(), entry,
                                             [this](const ListEntry* x, const ListEntry* y) { return Less(x, y); });
            const int row = static_cast<int>(at - shown_.begin());
            beginInsertRows(QModelIndex(), row, row);
            shown_.insert(at, entry);
            endInsertRows();
        };
        for (const QString& unique : gone) {
            const auto found = entries_.find(unique);
            if (found == entries_.end())
                continue;
            // The row goes first: RowOf looks the entry up in entries_, and shown_ still points to
            // it.
            remove(&found->second);
            entries_.erase(found);
        }
        for (ListEntry& entry : batch) {
            const auto found = entries_.find(entry.unique);
            if (found == entries_.end()) {
                const QString unique = entry.unique;
                insert(&entries_.emplace(unique, std::move(entry)).first->second);
                continue;
            }
            // The row must be found before the entry is overwritten, because the binary search
            // needs the values that shown_ was sorted by.
            const int row = RowOf(found->first);
            const bool wasShown = row >= 0;
            ListEntry& kept = found->second;
            // Assigned in place, so the pointer in shown_ stays good. Until the row is confirmed
            // or removed, shown_ may be out of order, and the code below uses the row found above.
            kept = std::move(entry);
            // In place when its position does not change: the row stays selected.
            if (wasShown && Accepts(kept) && (row == 0 || Less(shown_[row - 1], &kept))
                && (row + 1 == static_cast<int>(shown_.size()) || Less(&kept, shown_[row + 1]))) {
                Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
                continue;
            }
            if (wasShown) {
                beginRemoveRows(QModelIndex(), row, row);
                shown_.erase(shown_.begin() + row);
                endRemoveRows();
            }
            insert(&kept);
        }
        return;
    }

    Q_EMIT layoutAboutToBeChanged();
    // Selections are held as persistent indexes. Their entries are remembered here and turned back
    // into rows once shown_ is new.
    const QModelIndexList persistent = persistentIndexList();
    std::vector<const ListEntry*> was;
    was.reserve(persistent.size());
    for (const QModelIndex& index : persistent)
        was.push_back(index.row() < static_cast<int>(shown_.size()) ? shown_[index.row()] : nullptr);
    // Entries to take out of their old place: those removed and those whose new values may sort
    // elsewhere.
    QSet<const ListEntry*> moved;
    for (const QString& unique : gone) {
        const auto found = entries_.find(unique);
        if (found == entries_.end())
            continue;
        moved.insert(&found->second);
        // The entry is erased further down; a null here keeps its pointer from being followed
        // afterwards.
        std::replace(was.begin(), was.end(), static_cast<const ListEntry*>(&found->second),
                     static_cast<const ListEntry*>(nullptr));
    }
    std::vector<const ListEntry*> added;
    added.reserve(batch.size());
    // A rehash moves no nodes, so the pointers in shown_, was and moved stay good.
    entries_.reserve(entries_.size() + batch.size());
    for (ListEntry& entry : batch) {
        const auto found = entries_.find(entry.unique);
        if (found != entries_.end()) {
            moved.insert(&found->second);
            found->second = std::move(entry);
            added.push_back(&found->second);
        } else {
            const QString unique = entry.unique;
            added.push_back(&entries_.emplace(unique, std::move(entry)).first->second);
        }
    }
    std::vector<const ListEntry*> kept;
    kept.reserve(shown_.size() + added.size());
    // What remains was not changed and so is still in order.
    for (const ListEntry* entry : shown_)
        if (!moved.contains(entry))
            kept.push_back(entry);
    added.erase(std::remove_if(added.begin(), added.end(), [this](const ListEntry* e) { return !Accepts(*e); }),
                added.end());
    auto less = [this](const ListEntry* x, const ListEntry* y) { return Less(x, y); };
    std::sort(added.begin(), added.end(), less);
    shown_.clear();
    shown_.reserve(kept.size() + added.size());
    // Both sides are sorted, so one pass joins them: 100 new messages among 5000 sort 100 entries,
    // not 5100.
    std::merge(kept.begin(), kept.end(), added.begin(), added.end(), std::back_inserter(shown_), less);
    // Safe for shown_ only now that it has been rebuilt without these entries.
    for (const QString& unique : gone)
        entries_.erase(unique);
    QModelIndexList now;
    now.reserve(persistent.size());
    for (qsizetype i = 0; i < persistent.size(); ++i) {
        // A removed or filtered-out message gives -1 and an invalid index, which takes it out of
        // the selection.
        const int row = was[i] ? RowOf(was[i]->unique) : -1;
        now.append(row >= 0 ? index(row, persistent[i].column()) : QModelIndex());
    }
    changePersistentIndexList(persistent, now);
    Q_EMIT layoutChanged();
}

void MessageListModel::Rebuild()
{
    Q_EMIT layoutAboutToBeChanged();
    const QModelIndexList persistent = persistentIndexList();
    // The entries do not change here, but rows do, so unique names carry the selection across.
    QStringList uniques;
    for (const QModelIndex& index : persistent)
        uniques.append(index.row() < static_cast<int>(shown_.size()) ? shown_[index.row()]->unique : QString());
    shown_.clear();
    for (const auto& [unique, entry] : entries_)
        if (Accepts(entry))
            shown_.push_back(&entry);
    std::sort(shown_.begin(), shown_.end(), [this](const ListEntry* x, const ListEntry* y) { return Less(x, y); });
    QModelIndexList now;
    for (qsizetype i = 0; i < persistent.size(); ++i) {
        const int row = uniques[i].isEmpty() ? -1 : RowOf(uniques[i]);
        now.append(row >= 0 ? index(row, persistent[i].column()) : QModelIndex());
    }
    changePersistentIndexList(persistent, now);
    Q_EMIT layoutChanged();
}

void MessageListModel::SetFilter(const QString& text)
{
    // " rossi " and "rossi" are the same filter, and typing a space rebuilds nothing.
    if (text.trimmed() == filter_)
        return;
    filter_ = text.trimmed();
    Rebuild();
}

void MessageListModel::sort(int column, Qt::SortOrder order)
{
    // Column -1, which Qt uses for no sorting, is ignored and the present order stays.
    if (column < 0 || column >= ColumnCount || (column == sortColumn_ && order == sortOrder_))
        return;
    sortColumn_ = column;
    sortOrder_ = order;
    Rebuild();
}

const ListEntry* MessageListModel::Entry(int row) const
{
    // The pointer leads into entries_ and must not be kept across a removal or a change of folder.
    return row >= 0 && row < static_cast<int>(shown_.size()) ? shown_[row] : nullptr;
}

QString MessageListModel::Path(int row) const
{
    const ListEntry* entry = Entry(row);
    return entry ? folderPath_ + '/' + entry->sub + '/' + entry->file : QString();
}

int MessageListModel::RowOf(const QString& unique) const
{
    const auto found = entries_.find(unique);
    if (found == entries_.end())
        return -1;
    const ListEntry* entry = &found->second;
    const auto at = std::lower_bound(shown_.begin(), shown_.end(), entry,
                                     [this](const ListEntry* x, const ListEntry* y) { return Less(x, y); });
    // A filtered-out entry has a place in the order but is not there: the search stops at a
    // neighbour or at the end, and comparing pointers tells them apart.
    return at != shown_.end() && *at == entry ? static_cast<int>(at - shown_.begin()) : -1;
}

int MessageListModel::rowCount(const QModelIndex& parent) const
{
    // Rows of a table have no children, so a valid parent has none to count.
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

int MessageListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant MessageListModel::data(const QModelIndex& index, int role) const
{
    // An invalid index has row -1, for which Entry returns null.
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
        if (role == Qt::ToolTipRole) {
            QStringList lines;
            // value(i) gives 0 should the list of sizes be shorter than the list of names.
            for (qsizetype i = 0; i < entry->attachmentNames.size(); ++i)
                lines.append(QString("%1 (%2)").arg(VisibleLine(entry->attachmentNames[i]),
                                                    SizeText(entry->attachmentSizes.value(i))));
            return lines.join('\n');
        }
        return AttachmentText(*entry);
    default:
        return {};
    }
}

QVariant MessageListModel::headerData(int section, Qt::Orientation orientation, int role) const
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
    default:
        return {};
    }
}

} // namespace posta
