// Sync database throughput: a whole store of 100,000 records saved and loaded, and path
// look-ups, each beside its yardstick in raw SQLite (the same rows inserted in one transaction;
// the same look-ups through one prepared statement, every column read). Each measure runs with
// and without the OBJECT path indexes. Every benchmark runs several times, the client's and the
// yardstick's runs shuffled together (random interleaving), so both meet the same load; the
// ratios printed at the end are medians of the ratios of runs of the same round. Besides,
// activity entries added one at a time from the pool's 8 threads, as finished transfers add them.

#include "BenchMain.h"
#include "FSSyncDB.h"
#include "FSSyncRecord.h"
#include "TempDir.h"

#include <Poco/DateTime.h>
#include <Poco/Timespan.h>
#include <Poco/UUIDGenerator.h>

#include <thread>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using Ombrix::DataSync::DataSyncRecord;
using Ombrix::DataSync::DataSyncStore;
using Ombrix::Sync::FSSyncDB;
using Ombrix::Sync::FSSyncRecord;
using Ombrix::Sync::FSSyncRecordPtr;

namespace {

// Also the count that fill and BM_GetDataStore check against, and the multiplier behind items
// processed for saves and loads.
constexpr int kRecords = 100000;
// Indexed look-ups per iteration; main divides median seconds by it to print microseconds per
// look-up.
constexpr int kLookups = 10000;
// Without an index every look-up scans the table; a sample keeps the run short.
constexpr int kUnindexedLookups = 100;
// Sync folder passed to every save and load, and the same prefix the record paths below are built
// under.
const std::string kFolder = "/bench";

// Builds the records on first call only, as a function-local static, and afterwards returns the
// same shared pointers, so every benchmark and every raw yardstick works on identical data.
const std::vector<FSSyncRecordPtr>& records()
{
    static const std::vector<FSSyncRecordPtr> all = [] {
        std::vector<FSSyncRecordPtr> out;
        out.reserve(kRecords);
        Poco::UUIDGenerator& gen = Poco::UUIDGenerator::defaultGenerator();
        for (int i = 0; i < kRecords; ++i) {
            // Integer division puts 250 files in each directory: i = 0 to 249 land in
            // projects/p0/src, i = 1000 in projects/p4/src, 400 directories in all.
            const std::string dir = "projects/p" + std::to_string(i / 250) + "/src";
            // Including i makes every name, and so every path built from it, distinct.
            const std::string name = "file_" + std::to_string(i) + ".cpp";
            // Each record gets a fresh random UUID, and its numeric arguments grow with i.
            const DataSyncRecord base(gen.createRandom(), 1000 + i, "server-peer", 900 + i, "server-peer", 0);
            // For i = 7 the path strings come out as /bench/projects/p0/src/file_7.cpp and My
            // Files/projects/p0/src/file_7.cpp.
            out.push_back(std::make_shared<FSSyncRecord>(
                base, 1, name, "/bench/" + dir, "/bench/" + dir + "/" + name, 4096 + i,
                138000000000000000LL + i, "", "", "workstation", kFolder, "My Files/" + dir,
                "My Files/" + dir + "/" + name, "", ""));
        }
        return out;
    }();
    return all;
}

// The store's changed records in the order a save walks them.
std::vector<FSSyncRecordPtr> saveOrder()
{
    // Runs the records through a DataSyncStore as BM_SaveDataStore does, so the raw insert writes
    // rows in the client's order. It is called once, before the timed loop.
    DataSyncStore store;
    for (const auto& r : records())
        store.addNewRecord(r);
    std::vector<FSSyncRecordPtr> out;
    for (const auto& r : store.getDirtyRecords())
        out.push_back(std::dynamic_pointer_cast<FSSyncRecord>(r));
    return out;
}

// Runs one or more semicolon-separated statements and turns any SQLite error into
// std::runtime_error carrying SQLite's message, freeing SQLite's buffer before the throw.
void rawExec(sqlite3* db, const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        // Falls back to "?" when SQLite leaves no message.
        const std::string message = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

// Counts ACTIVITY rows over a separate connection; returns -1 if the statement cannot be prepared
// or yields no row.
long long activityRows(const std::string& path)
{
    sqlite3* raw = nullptr;
    sqlite3_open(path.c_str(), &raw);
    sqlite3_stmt* count = nullptr;
    long long rows = -1;
    if (sqlite3_prepare_v2(raw, "SELECT COUNT(*) FROM ACTIVITY;", -1, &count, nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW)
        rows = sqlite3_column_int64(count, 0);
    // sqlite3_finalize accepts the null statement a failed prepare leaves, so this line serves
    // both paths.
    sqlite3_finalize(count);
    sqlite3_close(raw);
    return rows;
}

// Removes the three OBJECT path indexes over its own connection, after the client has built the
// schema; rawExec throws if any of them is missing.
void dropIndexes(const std::string& path)
{
    sqlite3* raw = nullptr;
    sqlite3_open(path.c_str(), &raw);
    rawExec(raw, "DROP INDEX OBJECT_FULLPATH_IDX; DROP INDEX OBJECT_LOCALFULLPATH_IDX; DROP INDEX OBJECT_SYNCFOLDER_IDX;");
    sqlite3_close(raw);
}

// A fresh database of the client's schema; the path indexes only when asked for.
struct Fixture {
    // The indexes are dropped after openDB has built the schema, so an unindexed fixture otherwise
    // matches the client's database exactly.
    explicit Fixture(bool indexed)
    {
        db.openDB(path(), "");
        if (!indexed)
            dropIndexes(path());
    }
    // Every fixture uses the same file name; each fixture's own temporary directory keeps the
    // files apart.
    std::string path() const { return dir / "syncclient.db"; }
    // Declared before db, so the directory exists when the constructor opens the database; members
    // are destroyed in reverse order, so db goes before the directory.
    TestSupport::TempDir dir;
    FSSyncDB db;
};

// Saves all 100,000 records through the client's own save path, for the benchmarks that measure
// reads. It throws on failure or on a count other than kRecords, so no read runs on a partial
// table.
void fill(FSSyncDB& db)
{
    DataSyncStore store;
    for (const auto& r : records())
        store.addNewRecord(r);
    int count = 0;
    if (!db.saveDataStore(kFolder, store, count) || count != kRecords)
        throw std::runtime_error("fill failed");
}

// Times only saveDataStore: building the fixture and the store, and tearing the fixture down, all
// happen with timing paused.
void BM_SaveDataStore(benchmark::State& state)
{
    const bool indexed = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new database each iteration, so each save inserts into an empty table instead of
        // meeting the previous iteration's rows.
        auto fixture = std::make_unique<Fixture>(indexed);
        DataSyncStore store;
        for (const auto& r : records())
            store.addNewRecord(r);
        int count = 0;
        state.ResumeTiming();
        // A failed save marks the run skipped.
        if (!fixture->db.saveDataStore(kFolder, store, count))
            state.SkipWithError("save failed");
        state.PauseTiming();
        fixture.reset();
        state.ResumeTiming();
    }
    // With Iterations(1) this is 100,000 items per repetition.
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// Yardstick for BM_SaveDataStore: the same fixture setup, then the same rows inserted by hand in
// one immediate transaction through one prepared statement.
void BM_RawInsert(benchmark::State& state)
{
    const bool indexed = state.range(0) != 0;
    // Ordered once before the loop, so only SQL work falls inside the timing.
    const std::vector<FSSyncRecordPtr> ordered = saveOrder();
    for (auto _ : state) {
        state.PauseTiming();
        auto fixture = std::make_unique<Fixture>(indexed);
        // The client's connection is closed first, so the raw connection is the only one on the
        // file.
        fixture->db.closeDB();
        sqlite3* raw = nullptr;
        sqlite3_open(fixture->path().c_str(), &raw);
        state.ResumeTiming();

        // BEGIN IMMEDIATE takes the write lock up front, and one transaction for all rows means a
        // single commit instead of 100,000.
        rawExec(raw, "BEGIN IMMEDIATE;");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(raw,
                           "INSERT INTO OBJECT (OBJID, TYPE, NAME, PARENT, FULLPATH, SIZE, MODIFIED, ATTRIBS, FLAGS, "
                           "FRIENDLY, UPDATEDVERSION, UPDATEDPEER, CREATEDVERSION, CREATEDPEER, ISDELETED, SYNCFOLDER, "
                           "LOCALPARENT, LOCALFULLPATH, FILECRC, FILEMOD) VALUES "
                           "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20);",
                           -1, &insert, nullptr);
        for (const auto& r : ordered) {
            const std::string id = r->id.toString();
            // SQLITE_TRANSIENT makes SQLite copy each string, because id is a local that ends with
            // each loop pass.
            const auto text = [insert](int i, const std::string& s) {
                sqlite3_bind_text(insert, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
            };
            text(1, id);
            sqlite3_bind_int(insert, 2, r->type);
            text(3, r->name);
            text(4, r->parent);
            text(5, r->fullPath);
            sqlite3_bind_int64(insert, 6, r->size);
            sqlite3_bind_int64(insert, 7, r->modified);
            text(8, r->attribs);
            text(9, r->flags);
            text(10, r->friendlyName);
            sqlite3_bind_int64(insert, 11, r->updatedVersion);
            text(12, r->updatedPeer);
            sqlite3_bind_int64(insert, 13, r->createdVersion);
            text(14, r->createdPeer);
            sqlite3_bind_int(insert, 15, r->isDeleted);
            text(16, r->syncFolderPath);
            text(17, r->localParent);
            text(18, r->localFullPath);
            text(19, r->fileCRC);
            text(20, r->fileModTime);
            // SQLITE_DONE is the result of a successful INSERT.
            if (sqlite3_step(insert) != SQLITE_DONE)
                state.SkipWithError("raw insert failed");
            // Reset returns the statement to its start so the next record's binds and step can
            // reuse it; the new binds replace the old values.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        rawExec(raw, "COMMIT;");

        state.PauseTiming();
        // Closed before the fixture is destroyed, so the file is no longer held open by this
        // connection when the temporary directory goes.
        sqlite3_close(raw);
        fixture.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// Loads every record of the folder back into a store. The database is filled once, outside the
// loop, and each iteration reads the same 100,000 rows; it is registered with indexed = 1 only.
void BM_GetDataStore(benchmark::State& state)
{
    Fixture fixture(state.range(0) != 0);
    fill(fixture.db);
    const bool cancel = false;
    for (auto _ : state) {
        DataSyncStore store;
        // A load that succeeds but returns a count other than kRecords also marks the run as
        // failed.
        if (!fixture.db.getDataStore(kFolder, "me", store, cancel) || store.records.size() != kRecords)
            state.SkipWithError("load failed");
        // Keeps the compiler from discarding the load as unused.
        benchmark::DoNotOptimize(store.records.size());
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// Draws a fixed list of paths before timing; each iteration then looks all of them up through the
// client.
void BM_GetFSSyncRecord(benchmark::State& state)
{
    const bool indexed = state.range(0) != 0;
    // Unindexed runs do 100 look-ups, so main divides their times by that count, not by 10,000.
    const int lookups = indexed ? kLookups : kUnindexedLookups;
    Fixture fixture(indexed);
    fill(fixture.db);
    // Seed 42 is shared with BM_RawGetRecord, so both sides draw the identical sequence of paths.
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> pick(0, kRecords - 1);
    std::vector<std::string> paths;
    for (int i = 0; i < lookups; ++i)
        paths.push_back(records()[pick(rng)]->fullPath);
    for (auto _ : state) {
        for (const auto& p : paths) {
            auto found = fixture.db.getFSSyncRecord(p);
            // Every drawn path was saved by fill, so a miss means the look-up itself went wrong.
            if (!found)
                state.SkipWithError("look-up missed");
            benchmark::DoNotOptimize(found);
        }
    }
    state.SetItemsProcessed(state.iterations() * lookups);
}

// The yardstick's look-up: one statement prepared once, and every column of the row read out
// into a record as the client reads it.
const char* const kRawLookup =
    "SELECT OBJID, TYPE, NAME, PARENT, FULLPATH, SIZE, MODIFIED, ATTRIBS, FLAGS, FRIENDLY, UPDATEDVERSION, "
    "UPDATEDPEER, CREATEDVERSION, CREATEDPEER, ISDELETED, SYNCFOLDER, LOCALPARENT, LOCALFULLPATH, FILECRC, "
    "FILEMOD FROM OBJECT WHERE FULLPATH=?1 ORDER BY COALESCE(ISDELETED, 0) != 0 LIMIT 1;";

// Copies the current result row into a new FSSyncRecord, column by column in kRawLookup's select
// order, so the yardstick pays a materialising cost like the client's.
FSSyncRecordPtr rawRecord(sqlite3_stmt* row)
{
    const auto text = [row](int i) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(row, i));
        // The length is read after the text pointer, so it counts the same text just fetched; a
        // NULL column becomes an empty string.
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(row, i))) : std::string();
    };
    auto record = std::make_shared<FSSyncRecord>();
    Poco::UUID id;
    // tryParse signals a bad string through its return value rather than by throwing.
    id.tryParse(text(0));
    record->id = id;
    record->type = sqlite3_column_int(row, 1);
    record->name = text(2);
    record->parent = text(3);
    record->fullPath = text(4);
    record->size = sqlite3_column_int64(row, 5);
    record->modified = sqlite3_column_int64(row, 6);
    record->attribs = text(7);
    record->flags = text(8);
    record->friendlyName = text(9);
    record->updatedVersion = sqlite3_column_int64(row, 10);
    record->updatedPeer = text(11);
    record->createdVersion = sqlite3_column_int64(row, 12);
    record->createdPeer = text(13);
    record->isDeleted = sqlite3_column_int(row, 14);
    record->syncFolderPath = text(15);
    record->localParent = text(16);
    record->localFullPath = text(17);
    record->fileCRC = text(18);
    record->fileModTime = text(19);
    return record;
}

// The yardstick of a look-up, through that statement.
void BM_RawGetRecord(benchmark::State& state)
{
    const bool indexed = state.range(0) != 0;
    const int lookups = indexed ? kLookups : kUnindexedLookups;
    Fixture fixture(indexed);
    fill(fixture.db);
    // The client's connection is closed after filling, so the raw connection reads the file alone.
    fixture.db.closeDB();
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> pick(0, kRecords - 1);
    std::vector<std::string> paths;
    for (int i = 0; i < lookups; ++i)
        paths.push_back(records()[pick(rng)]->fullPath);
    sqlite3* raw = nullptr;
    sqlite3_open(fixture.path().c_str(), &raw);
    sqlite3_stmt* select = nullptr;
    // Prepared once, outside the timed loop; each look-up only binds, steps, reads the row and
    // resets.
    sqlite3_prepare_v2(raw, kRawLookup, -1, &select, nullptr);
    for (auto _ : state) {
        for (const auto& p : paths) {
            sqlite3_bind_text(select, 1, p.data(), static_cast<int>(p.size()), SQLITE_TRANSIENT);
            // The first miss ends this pass over the paths and marks the run skipped.
            if (sqlite3_step(select) != SQLITE_ROW) {
                state.SkipWithError("look-up missed");
                break;
            }
            benchmark::DoNotOptimize(rawRecord(select));
            // The statement has to be reset before it can be bound and stepped again for the next
            // path.
            sqlite3_reset(select);
        }
    }
    sqlite3_finalize(select);
    sqlite3_close(raw);
    state.SetItemsProcessed(state.iterations() * lookups);
}

// The client's look-ups and the yardstick's in alternating batches of 100 over one database,
// each batch timed on its own: both meet the same load at the same moment, so their ratio holds
// on a busy machine.
double pairedLookupRatio = 0;
// Runs with the indexes in place only. The client's connection and a second raw connection read
// the same file side by side.
void BM_LookupPairs(benchmark::State& state)
{
    Fixture fixture(true);
    fill(fixture.db);
    // A different seed from the per-side benchmarks, so this benchmark draws its own 10,000 paths.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(0, kRecords - 1);
    std::vector<std::string> paths;
    for (int i = 0; i < kLookups; ++i)
        paths.push_back(records()[pick(rng)]->fullPath);
    sqlite3* raw = nullptr;
    sqlite3_open(fixture.path().c_str(), &raw);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(raw, kRawLookup, -1, &select, nullptr);
    using Clock = std::chrono::steady_clock;
    double mine = 0;
    double yardstick = 0;
    // With 10,000 paths, batches of 100 give 100 timed pairs per iteration.
    constexpr std::size_t kBatch = 100;
    for (auto _ : state) {
        for (std::size_t from = 0; from < paths.size(); from += kBatch) {
            // min trims the last batch when the path count is not a multiple of kBatch.
            const std::size_t to = std::min(paths.size(), from + kBatch);
            auto start = Clock::now();
            for (std::size_t i = from; i < to; ++i)
                benchmark::DoNotOptimize(fixture.db.getFSSyncRecord(paths[i]));
            // Seconds accumulate over every batch of all three iterations.
            mine += std::chrono::duration<double>(Clock::now() - start).count();
            start = Clock::now();
            for (std::size_t i = from; i < to; ++i) {
                sqlite3_bind_text(select, 1, paths[i].data(), static_cast<int>(paths[i].size()), SQLITE_TRANSIENT);
                // Only rows that come back are turned into records.
                if (sqlite3_step(select) == SQLITE_ROW) {
                    benchmark::DoNotOptimize(rawRecord(select));
                }
                sqlite3_reset(select);
            }
            yardstick += std::chrono::duration<double>(Clock::now() - start).count();
        }
    }
    sqlite3_finalize(select);
    sqlite3_close(raw);
    // Kept in a global for main to print after all runs; it stays 0 when no yardstick time
    // accrued.
    pairedLookupRatio = yardstick > 0 ? mine / yardstick : 0;
    // Microseconds per look-up: total seconds times 1e6 over iterations times paths, e.g. 0.3 s
    // over 3 × 10,000 look-ups is 10 us.
    state.counters["client_us"] = mine * 1e6 / static_cast<double>(state.iterations() * paths.size());
    state.counters["raw_us"] = yardstick * 1e6 / static_cast<double>(state.iterations() * paths.size());
    state.counters["ratio"] = pairedLookupRatio;
}

// 10,000 entries added by 8 threads at once, as finished transfers add them, into a log that is
// already past half its size, so that the run crosses the trim several times. The entries are
// dated as transfers finish: 500 in a second (small files at about curl's pace) and 5,000 in a
// second (more than the trim takes away at once).
void BM_ActivityAdd(benchmark::State& state)
{
    constexpr int kThreads = 8;
    // Written before timing resumes, so only the concurrent adds are measured.
    constexpr int kEarlier = 1500;
    constexpr int kEntries = 10000;
    // At 500 per second, entry i is dated start plus i / 500 whole seconds, so entry 11,499 lands
    // 22 s in.
    const int perSecond = static_cast<int>(state.range(0));
    const Poco::DateTime start;
    // Captures by reference so the threads below can build entries; each call makes a new
    // activity.
    const auto entry = [&](int i, int type) {
        const std::string name = "file-" + std::to_string(i) + ".bin";
        auto activity = std::make_shared<Ombrix::Sync::FSActivity>(2, type, name + " (4 KB)",
                                                                   "My Files/folder/" + name, "bench");
        // Integer division groups entries into whole seconds: at 5,000 per second, entries 0 to
        // 4,999 share start and 5,000 to 9,999 fall one second later.
        activity->date = start + Poco::Timespan(i / perSecond, 0);
        return activity;
    };
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh directory and database each iteration, so every run starts from the same 1,500
        // downloads.
        TestSupport::TempDir dir;
        FSSyncDB db;
        db.openDB(dir / "syncclient.db", "");
        for (int i = 0; i < kEarlier; ++i)
            db.activityAdd(entry(i, Ombrix::Sync::FSActivity::DOWNLOAD));
        state.ResumeTiming();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                // Thread t takes every eighth index from kEarlier + t, so the 8 threads together
                // cover 1,500 to 11,499 once each, with no overlap.
                for (int i = kEarlier + t; i < kEarlier + kEntries; i += kThreads)
                    db.activityAdd(entry(i, Ombrix::Sync::FSActivity::UPLOAD));
            });
        // All threads are joined before timing pauses, so the measure covers all 10,000 adds.
        for (auto& thread : threads)
            thread.join();
        state.PauseTiming();
        // Closed before counting, so activityRows's separate connection sees everything the client
        // wrote.
        db.closeDB();
        // Rows that remain after all the adds, which shows how far the trim cut the log.
        state.counters["rows_left"] = static_cast<double>(activityRows(dir / "syncclient.db"));
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}

// One iteration per argument; real time, because the adds run on threads other than the one being
// timed.
BENCHMARK(BM_ActivityAdd)->ArgName("per_second")->Arg(500)->Arg(5000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
// Repetitions for each compared benchmark; main rebuilds the run names from it.
constexpr int kRounds = 5;
// Iterations(1) with repetitions makes each repetition one full pass, reported as its own run for
// RatioReporter to keep.
BENCHMARK(BM_RawInsert)->ArgName("indexed")->Arg(1)->Arg(0)->Iterations(1)->Repetitions(kRounds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveDataStore)->ArgName("indexed")->Arg(1)->Arg(0)->Iterations(1)->Repetitions(kRounds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetDataStore)->ArgName("indexed")->Arg(1)->Iterations(1)->Repetitions(kRounds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawGetRecord)->ArgName("indexed")->Arg(1)->Arg(0)->Iterations(1)->Repetitions(kRounds)->Unit(benchmark::kMillisecond);
// Three iterations and no repetitions; its ratio reaches main through pairedLookupRatio instead of
// through the reporter.
BENCHMARK(BM_LookupPairs)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetFSSyncRecord)->ArgName("indexed")->Arg(1)->Arg(0)->Iterations(1)->Repetitions(kRounds)->Unit(benchmark::kMillisecond);

// Keeps the seconds per iteration of every repetition, in the order they ran, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keeps only per-repetition iteration runs, skipping aggregates and any run of zero
    // iterations, so the division below is defined; then hands everything to the console output
    // unchanged.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                seconds[run.run_name.str()].push_back(run.real_accumulated_time /
                                                      static_cast<double>(run.iterations));
        ConsoleReporter::ReportRuns(runs);
    }
    // Each name's list grows in run order, so entry n of two names is repetition n of each.
    std::map<std::string, std::vector<double>> seconds;
};

// Sorts its own copy. With an even count it returns the upper of the two middle values, e.g. index
// 2 of four; an empty list gives 0.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // The client's runs and the yardstick's are shuffled together unless told otherwise.
    std::vector<char*> args = interleavedArguments(argc, argv);
    // Passed by pointer because Initialize removes the flags it consumes and lowers the count.
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    // Any argument Initialize leaves is unrecognised, and the program exits with status 1.
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    // Builds the shared records now, so the first benchmark that uses them does not absorb the
    // cost.
    records();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto& s = reporter.seconds;
    const auto runs = [&s](const std::string& name) {
        auto it = s.find(name);
        // A name that never ran gives an empty list, which the print guards below test for.
        return it == s.end() ? std::vector<double>() : it->second;
    };
    // The median of the ratios of the n-th run of each: runs of one round met the same load.
    const auto ratio = [&runs](const std::string& mine, const std::string& yardstick, double perMine = 1,
                               double perYardstick = 1) {
        // perMine and perYardstick scale for unequal work; every call below leaves them at 1.
        const std::vector<double> a = runs(mine);
        const std::vector<double> b = runs(yardstick);
        std::vector<double> ratios;
        // Pairs repetition i of each name, stops at the shorter list and skips pairs with zero
        // yardstick time; e.g. 600 ms against 400 ms gives 1.5.
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
            if (b[i] > 0)
                ratios.push_back((a[i] / perMine) / (b[i] / perYardstick));
        return median(ratios);
    };
    // Must match the Repetitions(kRounds) registrations, or the names miss and their lines are not
    // printed.
    const std::string repeats = "/repeats:" + std::to_string(kRounds);
    const std::string raw = "BM_RawInsert/indexed:1/iterations:1" + repeats;
    const std::string save = "BM_SaveDataStore/indexed:1/iterations:1" + repeats;
    const std::string load = "BM_GetDataStore/indexed:1/iterations:1" + repeats;
    const std::string rawPlain = "BM_RawInsert/indexed:0/iterations:1" + repeats;
    const std::string savePlain = "BM_SaveDataStore/indexed:0/iterations:1" + repeats;
    const std::string lookup = "BM_GetFSSyncRecord/indexed:1/iterations:1" + repeats;
    const std::string rawLookup = "BM_RawGetRecord/indexed:1/iterations:1" + repeats;
    const std::string lookupPlain = "BM_GetFSSyncRecord/indexed:0/iterations:1" + repeats;
    const std::string rawLookupPlain = "BM_RawGetRecord/indexed:0/iterations:1" + repeats;
    std::printf("\n%d records, %d look-ups (%d without index); medians of %d interleaved rounds\n", kRecords,
                kLookups, kUnindexedLookups, kRounds);
    if (!runs(raw).empty() && !runs(save).empty())
        std::printf("saveDataStore / raw insert (indexed):     %.2fx  (%.0f ms vs %.0f ms)\n", ratio(save, raw),
                    median(runs(save)) * 1e3, median(runs(raw)) * 1e3);
    // The load is set against the indexed raw insert, since no raw load is measured.
    if (!runs(raw).empty() && !runs(load).empty())
        std::printf("getDataStore / raw insert:                 %.2fx  (load %.0f ms)\n", ratio(load, raw),
                    median(runs(load)) * 1e3);
    if (!runs(rawPlain).empty() && !runs(savePlain).empty())
        std::printf("saveDataStore / raw insert (no indexes):  %.2fx  (%.0f ms vs %.0f ms)\n",
                    ratio(savePlain, rawPlain), median(runs(savePlain)) * 1e3, median(runs(rawPlain)) * 1e3);
    if (!runs(lookup).empty() && !runs(rawLookup).empty())
        std::printf("getFSSyncRecord / raw look-up (indexed):  %.2fx  (%.1f us vs %.1f us)\n", ratio(lookup, rawLookup),
                    median(runs(lookup)) * 1e6 / kLookups, median(runs(rawLookup)) * 1e6 / kLookups);
    if (!runs(lookupPlain).empty() && !runs(rawLookupPlain).empty())
        std::printf("getFSSyncRecord / raw look-up (no index): %.2fx  (%.0f us vs %.0f us)\n",
                    ratio(lookupPlain, rawLookupPlain), median(runs(lookupPlain)) * 1e6 / kUnindexedLookups,
                    median(runs(rawLookupPlain)) * 1e6 / kUnindexedLookups);
    // Zero means BM_LookupPairs did not run or measured no yardstick time.
    if (pairedLookupRatio > 0)
        std::printf("getFSSyncRecord / raw look-up, alternating batches of 100: %.2fx\n", pairedLookupRatio);
    return 0;
}
