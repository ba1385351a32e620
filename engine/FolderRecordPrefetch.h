#pragma once

#include <FSSyncDB.h>
#include <FSSyncDBReader.h>
#include <FSSyncRecord.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace Ombrix::Sync {

// Reads, on threads of its own (each with its own connection to the database), the records of
// each folder that holds records (those whose local parent it is) a little ahead of a scan pass
// that compares the folders in path order, so that reading the records overlaps with reading the
// disk and comparing. It holds at most `window` folders'
// records that were not taken yet; folders passed over are let go. Records the pass is done with
// are freed on these threads too (see letGo).
class FolderRecordPrefetch {
public:
    FolderRecordPrefetch(std::shared_ptr<FSSyncDB> db, const std::atomic<bool>& stopFlag, std::size_t window,
                         std::size_t threads);
    // Stops the threads and waits for them.
    ~FolderRecordPrefetch();
    FolderRecordPrefetch(const FolderRecordPrefetch&) = delete;
    FolderRecordPrefetch& operator=(const FolderRecordPrefetch&) = delete;

    void start();
    // The records of the folder at relPath, waiting for them when they are on their way; false
    // when this reader does not have them (a folder without a record, one already passed over,
    // a read that failed): the caller then reads them itself.
    bool take(const std::string& relPath, std::vector<FSSyncRecordPtr>& out);
    // Hands over records the caller is done with (records is emptied): they are freed on the
    // reading threads, which made them, and not on the caller's, which has the comparison to do.
    // What is still here when this object ends is freed then.
    void letGo(std::vector<FSSyncRecordPtr>& records);

private:
    void list(FSSyncDBReader* reader);
    // Reads every folder whose place in the order leaves `lane` over when divided by the number
    // of threads.
    void run(std::size_t lane);
    bool quitting() const { return quit_ || stopFlag_.load(); }
    // Waits on readable_ until `until` holds, counted in sleeping_; lock is held.
    void sleep(std::unique_lock<std::mutex>& lock, const std::function<bool()>& until);
    // Moves the comparison's place on to next (never back), waking the sleeping threads every
    // few folders or, when the comparison is about to wait, at once; lock is held.
    void advance(std::size_t next, bool waiting);
    // Frees what was let go, outside the lock; lock is held before and after.
    void freeLetGo(std::unique_lock<std::mutex>& lock);

    std::shared_ptr<FSSyncDB> db_;
    const std::atomic<bool>& stopFlag_;
    const std::size_t window_;
    const std::size_t lanes_;
    std::mutex mutex_;
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::condition_variable readable_; // the reading threads wait here (for room, work or the end)
    std::condition_variable arrived_;  // the comparison waits here for the folder it takes
    std::size_t sleeping_ = 0;         // reading threads waiting on readable_
    std::size_t wokenAt_ = 0;          // next_ when they were last woken
    std::size_t awaited_ = kNone;      // the folder the comparison waits for
    bool listed_ = false;
    std::size_t finished_ = 0; // threads that read all they will read
    bool quit_ = false;
    std::vector<std::string> folders_;                         // in the order they are read
    std::unordered_map<std::string, std::size_t> position_;    // relPath -> index in folders_
    std::size_t next_ = 0;                                     // no folder before it is read any more
    std::map<std::size_t, std::optional<std::vector<FSSyncRecordPtr>>> ready_; // empty: the read failed
    std::vector<FSSyncRecordPtr> letGo_;
    std::vector<std::thread> threads_;
};

} // namespace Ombrix::Sync
