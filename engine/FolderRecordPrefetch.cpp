#include "FolderRecordPrefetch.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace Ombrix::Sync {

namespace {
// The threads waiting for room ahead are woken once the comparison has taken this many folders
// (or when it waits itself): a wake-up for every folder would cost more than the reads.
constexpr std::size_t kWakeEvery = 16;
} // namespace

FolderRecordPrefetch::FolderRecordPrefetch(std::shared_ptr<FSSyncDB> db, const std::atomic<bool>& stopFlag,
                                           std::size_t window, std::size_t threads)
    : db_(std::move(db)), stopFlag_(stopFlag), window_(std::max<std::size_t>(window, 1)),
      lanes_(std::max<std::size_t>(threads, 1))
{
}

FolderRecordPrefetch::~FolderRecordPrefetch()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    readable_.notify_all();
    arrived_.notify_all();
    for (std::thread& thread : threads_) {
        if (thread.joinable())
            thread.join();
    }
}

void FolderRecordPrefetch::start()
{
    for (std::size_t lane = 0; lane < lanes_; ++lane)
        threads_.emplace_back([this, lane] { run(lane); });
}

void FolderRecordPrefetch::list(FSSyncDBReader* reader)
{
    std::vector<std::string> folders;
    const bool listed = reader ? reader->getLocalParents(folders) : db_->getLocalParents(folders);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (listed) {
            folders_ = std::move(folders);
            for (std::size_t i = 0; i < folders_.size(); ++i)
                position_.emplace(folders_[i], i);
        }
        listed_ = true;
    }
    readable_.notify_all();
    arrived_.notify_all();
}

void FolderRecordPrefetch::sleep(std::unique_lock<std::mutex>& lock, const std::function<bool()>& until)
{
    ++sleeping_;
    readable_.wait(lock, until);
    --sleeping_;
}

void FolderRecordPrefetch::run(std::size_t lane)
{
    // A connection of its own lets the threads read at once (and leaves the database's own to
    // the pass); without one, the database's own.
    std::unique_ptr<FSSyncDBReader> reader = FSSyncDBReader::open(*db_);
    if (lane == 0)
        list(reader.get());
    for (std::size_t i = lane;; i += lanes_) {
        std::string relPath;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            for (;;) {
                sleep(lock, [&] { return quitting() || !letGo_.empty() || (listed_ && i < next_ + window_); });
                if (letGo_.empty())
                    break;
                freeLetGo(lock);
            }
            // Folders the comparison has passed are not read any more.
            if (i < next_)
                i = next_ + (lane + lanes_ - next_ % lanes_) % lanes_;
            if (quitting() || i >= folders_.size())
                break;
            relPath = folders_[i];
        }
        std::optional<std::vector<FSSyncRecordPtr>> records(std::in_place);
        try {
            const bool read = reader ? reader->getLocalRecords(FSSyncDB::LocalScope::Children, relPath, *records)
                                     : db_->getLocalRecords(FSSyncDB::LocalScope::Children, relPath, *records);
            if (!read)
                records.reset();
        } catch (...) {
            records.reset();
        }
        bool wanted = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (i >= next_)
                ready_[i] = std::move(records);
            wanted = awaited_ == i;
        }
        if (wanted)
            arrived_.notify_one();
    }
    reader.reset();
    std::unique_lock<std::mutex> lock(mutex_);
    ++finished_;
    arrived_.notify_one();
    // Nothing left to read: what the pass lets go from now on is freed here until it ends.
    while (!quitting()) {
        sleep(lock, [&] { return quitting() || !letGo_.empty(); });
        freeLetGo(lock);
    }
}

void FolderRecordPrefetch::freeLetGo(std::unique_lock<std::mutex>& lock)
{
    std::vector<FSSyncRecordPtr> records;
    records.swap(letGo_);
    lock.unlock();
    records.clear();
    lock.lock();
}

void FolderRecordPrefetch::letGo(std::vector<FSSyncRecordPtr>& records)
{
    if (records.empty())
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (letGo_.empty())
        letGo_.swap(records);
    else
        letGo_.insert(letGo_.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
    records.clear();
    // No wake-up of its own: the threads are woken as the comparison goes on (see advance).
}

void FolderRecordPrefetch::advance(std::size_t next, bool waiting)
{
    next_ = std::max(next_, next);
    if (sleeping_ > 0 && (waiting || next_ >= wokenAt_ + kWakeEvery)) {
        wokenAt_ = next_;
        readable_.notify_all();
    }
}

bool FolderRecordPrefetch::take(const std::string& relPath, std::vector<FSSyncRecordPtr>& out)
{
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait(lock, [&] { return listed_ || quitting(); });
    const auto found = position_.find(relPath);
    if (found == position_.end())
        return false;
    const std::size_t pos = found->second;
    if (pos < next_ && !ready_.count(pos))
        return false;
    // Whatever comes before this folder is passed over (a folder no longer on disk): let go.
    const bool jumped = pos > next_;
    ready_.erase(ready_.begin(), ready_.lower_bound(pos));
    auto it = ready_.find(pos);
    advance(pos, jumped || it == ready_.end());
    if (it == ready_.end()) {
        awaited_ = pos;
        arrived_.wait(lock, [&] { return ready_.count(pos) || finished_ == lanes_ || quitting(); });
        awaited_ = kNone;
        it = ready_.find(pos);
        if (it == ready_.end())
            return false;
    }
    const bool read = it->second.has_value();
    if (read)
        out = std::move(*it->second);
    ready_.erase(it);
    advance(pos + 1, false);
    return read;
}

} // namespace Ombrix::Sync
