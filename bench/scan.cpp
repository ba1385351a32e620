// Local folder scan on a generated tree of 100,000 files in 10,000 folders whose records already
// sit in a real "syncclient.db": a no-change scan pass (tree read plus comparison, the pass's
// pause excluded) against `find <root> -printf '%s %T@\n'` over the same tree, both as the first
// pass of a fresh process (with that process's peak resident memory) and as a repeated pass; a
// pass limited to one folder beside the whole pass; the tree's memory per entry; the folder
// monitor's watch set-up time and its CPU time for 100 folders made one by one; and a pass after
// 10,000 of 20,000 files in one folder were deleted.
// The passes and find run in shuffled rounds (random interleaving); the summary at the end gives
// medians, and the medians of the ratios of runs of one round.

#include "BenchCorpus.h"
#include "BenchMain.h"
#include "FSMonitor.h"
#include "FSMemoryFSCache.h"
#include "FolderCacheActivity.h"

#include <AttributeManager.h>
#include <Clock.h>
#include <FSSyncDB.h>
#include <FSSyncRecord.h>
#include <ManualClock.h>
#include <Util.h>

#include <benchmark/benchmark.h>

#include <Poco/File.h>
#include <Poco/NotificationQueue.h>
#include <Poco/TemporaryFile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <limits>
#include <malloc.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Ombrix::Sync;

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a wall-clock change during a run cannot make a measured time jump or
// go negative.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Builds a settings list of one record with upload restrictions and disabledotdot set, and every
// scan pass in this file uses it.
RecordList scanSettings()
{
    RecordList settings{makeRecordMap()};
    (*settings[0])["uploadrestrictions"] = "php|php5";
    (*settings[0])["disabledotdot"] = "1";
    return settings;
}

// One scan pass over a sync folder; its time, and its change list in out.
double timedPass(const std::string& syncPath, std::shared_ptr<FSSyncDB>& db, RecordList& settings,
                 const std::atomic<bool>& stop, std::vector<Ombrix::DataSync::DataSyncRecordPtr>& out,
                 const ScanScope& scope = ScanScope::everything())
{
    // A new activity is built for each call, so no pass reuses another's state; building it and
    // applying the scope happen before the clock starts, and fetching the change list happens
    // after it stops, so only start-to-wait is timed.
    FolderCacheActivity scan(syncPath, db, "client-1", "bench", "linux", "alice", "Network Folders", true, settings,
                             stop);
    scan.limitTo(scope);
    const auto start = Clock::now();
    scan.activity().start();
    scan.activity().wait();
    const double secs = secondsSince(start);
    scan.getChangeList(out);
    return secs;
}

// The yardstick and the client's passes run in rounds, shuffled together (random interleaving):
// the n-th run of each met the same load, and the ratios are taken run by run.
constexpr int kRounds = 5;
// Entry n of each of these vectors is the n-th round of that benchmark, because each repetition
// runs one iteration and pushes exactly one time; medianRatio relies on that pairing by index.
std::vector<double> findRuns;
std::vector<double> scanRuns;
std::vector<double> freshRuns;

// Takes a copy because it sorts; with an even count it returns the upper middle value (four values
// give index 2), and with none it returns 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The median ratio of the n-th run of mine to the n-th run of the yardstick.
double medianRatio(const std::vector<double>& mine, const std::vector<double>& yardstick)
{
    // Pairs runs only up to the shorter vector: mine {2, 4} against yardstick {1, 1, 1} gives
    // ratios {2, 4}, whose median is 4.
    std::vector<double> ratios;
    for (std::size_t i = 0; i < mine.size() && i < yardstick.size(); ++i)
        ratios.push_back(mine[i] / yardstick[i]);
    return median(ratios);
}

// These start at the largest double (or zero), and the summary prints a line only if a benchmark
// moved its value off that start.
double bestTree = std::numeric_limits<double>::max();
double bestWatchSetUp = std::numeric_limits<double>::max();
double bytesPerEntry = 0;
std::size_t watchedFolders = 0;

// The find command sends its output to /dev/null, so only the walk and the formatting are timed,
// plus the shell's start-up through std::system.
void BM_FindPrintf(benchmark::State& state)
{
    Corpus& corpus = Corpus::get();
    const std::string command = "find '" + corpus.syncPath + "' -printf '%s %T@\\n' > /dev/null";
    // This untimed first run fills the file cache, so the timed runs compare a warm find with the
    // client's warm passes.
    if (std::system(command.c_str()) != 0) // warm the cache
        state.SkipWithError("find failed");
    for (auto _ : state) {
        const auto start = Clock::now();
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("find failed");
        const double secs = secondsSince(start);
        state.SetIterationTime(secs);
        findRuns.push_back(secs);
    }
}
// One iteration per repetition means each round adds exactly one entry to findRuns.
BENCHMARK(BM_FindPrintf)->UseManualTime()->Iterations(1)->Repetitions(kRounds)->Unit(benchmark::kMillisecond);

void BM_ScanPassNoChange(benchmark::State& state)
{
    Corpus& corpus = Corpus::get();
    // While the manual clock is installed, waiting inside the pass does not count against real
    // time; it is uninstalled after the loop so that later benchmarks use the real clock.
    Ombrix::Clock::install(std::make_shared<Ombrix::ManualClock>()); // the pass's pause costs nothing
    RecordList settings = scanSettings();
    std::atomic<bool> stop{false};
    std::size_t changes = 0;
    for (auto _ : state) {
        std::vector<Ombrix::DataSync::DataSyncRecordPtr> list;
        const double secs = timedPass(corpus.syncPath, corpus.db, settings, stop, list);
        state.SetIterationTime(secs);
        scanRuns.push_back(secs);
        changes = list.size();
        // Prints at most three of the unexpected records so that a tree out of step with the
        // database shows up without flooding stderr.
        for (std::size_t i = 0; i < std::min<std::size_t>(changes, 3); ++i) {
            const auto record = std::dynamic_pointer_cast<FSSyncRecord>(list[i]);
            std::cerr << "unexpected change: " << record->localFullPath << " deleted=" << record->isDeleted
                      << std::endl;
        }
    }
    Ombrix::Clock::install(nullptr);
    // Only the last round's count is reported, and any non-zero count marks the whole benchmark as
    // failed.
    state.counters["changes"] = static_cast<double>(changes);
    if (changes != 0)
        state.SkipWithError("a no-change pass found changes");
}
BENCHMARK(BM_ScanPassNoChange)->UseManualTime()->Iterations(1)->Repetitions(kRounds)->Unit(benchmark::kMillisecond);

void BM_TreeRead(benchmark::State& state)
{
    Corpus& corpus = Corpus::get();
    for (auto _ : state) {
        // Returning free heap to the system first, and then reading uordblks (bytes in allocated
        // chunks), makes the before/after difference count the tree's allocations; for example,
        // 30,000,000 bytes over 110,000 entries is about 273 bytes per entry.
        malloc_trim(0);
        const std::size_t before = mallinfo2().uordblks;
        const auto start = Clock::now();
        {
            // The tree lives only in this block, so it is still allocated when "after" is read and
            // freed before the next iteration's "before".
            FSMemoryFSCache tree;
            tree.initFromPath(corpus.syncPath, true);
            const double secs = secondsSince(start);
            state.SetIterationTime(secs);
            bestTree = std::min(bestTree, secs);
            const std::size_t after = mallinfo2().uordblks;
            bytesPerEntry = static_cast<double>(after - before) / static_cast<double>(corpus.entries);
            // Keeps the compiler from discarding the tree read as unused.
            benchmark::DoNotOptimize(tree.folders.size());
        }
    }
    state.counters["bytes_per_entry"] = bytesPerEntry;
}
// Five iterations: bestTree keeps the fastest read, while bytesPerEntry holds the value from the
// last one.
BENCHMARK(BM_TreeRead)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_MonitorWatchSetUp(benchmark::State& state)
{
    Corpus& corpus = Corpus::get();
    for (auto _ : state) {
        Poco::NotificationQueue queue;
        // The monitor is built before the clock starts, so only startup and the initial watch
        // set-up are timed.
        FSMonitor monitor(corpus.syncPath, &queue);
        const auto start = Clock::now();
        if (!monitor.startup()) {
            state.SkipWithError("monitor did not start");
            break;
        }
        // Yields instead of sleeping so that sleep granularity does not inflate the set-up time.
        while (monitor.watchSetups() == 0)
            std::this_thread::yield();
        const double secs = secondsSince(start);
        state.SetIterationTime(secs);
        bestWatchSetUp = std::min(bestWatchSetUp, secs);
        // The number of watches after set-up is the folder count printed in the summary.
        watchedFolders = monitor.watchCount();
        state.counters["watches"] = static_cast<double>(watchedFolders);
        monitor.shutdown();
    }
}
BENCHMARK(BM_MonitorWatchSetUp)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// main looks for this flag before starting the benchmark library, so the child process spawned
// below runs a single pass and nothing else.
const char* const kFreshPassFlag = "--fresh-pass=";

// One pass in this process, which does nothing else: "<seconds> <peak KiB> <changes>" on stdout.
int freshPass(const std::string& base)
{
    // Opens the same corpus database that the parent passes in, so the pass starts with nothing
    // cached in this process.
    auto db = std::make_shared<FSSyncDB>();
    db->openDB(base + "/syncclient.db", "");
    Ombrix::Clock::install(std::make_shared<Ombrix::ManualClock>());
    RecordList settings = scanSettings();
    std::atomic<bool> stop{false};
    std::size_t changes = 0;
    double secs = 0;
    {
        std::vector<Ombrix::DataSync::DataSyncRecordPtr> list;
        secs = timedPass(base + "/sync", db, settings, stop, list);
        changes = list.size();
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // The parent reads these three fields with a matching fscanf.
    std::printf("%.6f %ld %zu\n", secs, usage.ru_maxrss, changes);
    db->closeDB();
    return 0;
}

long freshPeakKiB = 0;

void BM_ScanPassFreshProcess(benchmark::State& state)
{
    Corpus& corpus = Corpus::get();
    char exe[4096];
    // readlink does not terminate the string, so one byte is kept free for the terminator written
    // below.
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        state.SkipWithError("no /proc/self/exe");
        return;
    }
    exe[n] = '\0';
    // The executable and base paths are single-quoted so that spaces in them survive the shell.
    const std::string command = "'" + std::string(exe) + "' " + kFreshPassFlag + "'" + corpus.base + "'";
    for (auto _ : state) {
        // The recorded time is the child's own measurement, not the popen round trip, so process
        // start-up and the database open are excluded.
        FILE* child = ::popen(command.c_str(), "r");
        double secs = 0;
        long peak = 0;
        std::size_t changes = 0;
        // All three fields must parse; otherwise the child is closed and the benchmark stops with
        // an error.
        if (!child || std::fscanf(child, "%lf %ld %zu", &secs, &peak, &changes) != 3) {
            if (child)
                ::pclose(child);
            state.SkipWithError("fresh pass failed");
            break;
        }
        ::pclose(child);
        state.SetIterationTime(secs);
        freshRuns.push_back(secs);
        // Keeps the highest peak across rounds for the summary's memory line.
        freshPeakKiB = std::max(freshPeakKiB, peak);
        state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
        if (changes != 0)
            state.SkipWithError("a no-change pass found changes");
    }
}
BENCHMARK(BM_ScanPassFreshProcess)->UseManualTime()->Iterations(1)->Repetitions(kRounds)->Unit(benchmark::kMillisecond);

double monitorCpuFor100 = -1;

// Sums user and system time for all of the process's threads: 1 s plus 600,000 µs user and 0 s
// plus 500,000 µs system gives 1 + 1.1 = 2.1 s, and the microsecond sum may exceed a second
// without harm.
double processCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// 100 folders made one by one in the 10,000-folder tree, each waited for until it is watched; the
// waiting sleeps, so the process's CPU time is the monitor's.
void BM_MonitorHundredNewFolders(benchmark::State& state)
{
    Corpus& corpus = Corpus::get();
    // New folders go under a folder of the generated corpus tree.
    const std::string parent = corpus.syncPath + "/My Files/Project 050";
    for (auto _ : state) {
        Poco::NotificationQueue queue;
        FSMonitor monitor(corpus.syncPath, &queue);
        if (!monitor.startup()) {
            state.SkipWithError("monitor did not start");
            break;
        }
        while (monitor.watchSetups() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const std::size_t before = monitor.watchCount();
        const double cpuStart = processCpuSeconds();
        const auto start = Clock::now();
        for (int i = 0; i < 100; ++i) {
            ::mkdir((parent + "/new folder " + std::to_string(i)).c_str(), 0755);
            // Each mkdir waits until the count has grown by one more than before: if before is
            // 10,000, the first folder is waited for until the count reaches 10,001.
            while (monitor.watchCount() < before + static_cast<std::size_t>(i) + 1)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const double cpu = processCpuSeconds() - cpuStart;
        state.SetIterationTime(secondsSince(start));
        // -1 marks "no result yet"; after that, the smallest CPU time over the three iterations is
        // kept.
        monitorCpuFor100 = monitorCpuFor100 < 0 ? cpu : std::min(monitorCpuFor100, cpu);
        state.counters["cpu_ms"] = cpu * 1000;
        // The monitor is shut down before the folders are removed, and removing them leaves the
        // tree as the other benchmarks' no-change passes expect it.
        monitor.shutdown();
        for (int i = 0; i < 100; ++i)
            ::rmdir((parent + "/new folder " + std::to_string(i)).c_str());
    }
}
BENCHMARK(BM_MonitorHundredNewFolders)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// A pass limited to one folder of the tree (what the monitor names after a change there), with
// its processor time; the whole pass of the same rounds is its peer.
std::vector<double> oneFolderRuns;
// Processor time for each one-folder round, in the same order as oneFolderRuns.
std::vector<double> oneFolderCpu;

void BM_ScanPassOneFolder(benchmark::State& state)
{
    Corpus& corpus = Corpus::get();
    Ombrix::Clock::install(std::make_shared<Ombrix::ManualClock>());
    RecordList settings = scanSettings();
    std::atomic<bool> stop{false};
    // Starts from an empty scope and adds a single folder path, so the pass is limited to that
    // folder.
    ScanScope scope = ScanScope::nothing();
    scope.folders.insert(corpus.syncPath + "/My Files/Project 050/Quarterly folder 000");
    for (auto _ : state) {
        std::vector<Ombrix::DataSync::DataSyncRecordPtr> list;
        // The processor time covers the whole timedPass call, including building the activity and
        // fetching the change list, which the wall time leaves out.
        const double cpuBefore = processCpuSeconds();
        const double secs = timedPass(corpus.syncPath, corpus.db, settings, stop, list, scope);
        oneFolderCpu.push_back(processCpuSeconds() - cpuBefore);
        state.SetIterationTime(secs);
        oneFolderRuns.push_back(secs);
        if (!list.empty())
            state.SkipWithError("a no-change pass found changes");
    }
    Ombrix::Clock::install(nullptr);
}
BENCHMARK(BM_ScanPassOneFolder)->UseManualTime()->Iterations(1)->Repetitions(kRounds)->Unit(benchmark::kMillisecond);

double shutdownWhileWaiting = std::numeric_limits<double>::max();

void BM_MonitorShutdown(benchmark::State& state)
{
    Corpus& corpus = Corpus::get();
    for (auto _ : state) {
        Poco::NotificationQueue queue;
        FSMonitor monitor(corpus.syncPath, &queue);
        monitor.startup();
        while (monitor.watchSetups() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Only the shutdown call is timed, after the watches are set up and the monitor is idle.
        const auto start = Clock::now();
        monitor.shutdown();
        const double secs = secondsSince(start);
        state.SetIterationTime(secs);
        shutdownWhileWaiting = std::min(shutdownWhileWaiting, secs);
    }
}
BENCHMARK(BM_MonitorShutdown)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// One folder of 20,000 files with their records, of which 10,000 are deleted before each pass.
class MassCorpus {
public:
    // Built on first use, so the 20,000-file folder is made only if this benchmark runs; it is
    // destroyed at program exit.
    static MassCorpus& get()
    {
        static MassCorpus corpus;
        return corpus;
    }
    // Closes the database, then removes the whole temporary tree including the database file; a
    // failed removal is ignored so that exit is not disturbed.
    ~MassCorpus()
    {
        db->closeDB();
        try {
            Poco::File(base).remove(true);
        } catch (...) {
        }
    }

    // Five zero-padded digits give every name from 00000 to 19999 the same length.
    std::string fileName(int i) const
    {
        char name[64];
        std::snprintf(name, sizeof name, "Scanned page %05d.dat", i);
        return name;
    }
    // Writes 4 bytes, matching the size stored in each file record, and aborts if the file cannot
    // be created or written.
    void write(int i) const
    {
        const int fd = ::open((folder + "/" + fileName(i)).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, "page", 4) != 4)
            std::abort();
        ::utimes((folder + "/" + fileName(i)).c_str(), nullptr);
        ::close(fd);
    }

    std::string base;
    std::string syncPath;
    std::string folder;
    std::shared_ptr<FSSyncDB> db;
    static constexpr int kFiles = 20000;

private:
    // Each file's modification time is read back with stat after it is written, so the stored
    // records match the disk to the microsecond and an untouched file shows no change.
    MassCorpus() : base(Poco::TemporaryFile::tempName()), syncPath(base + "/sync"), folder(syncPath + "/My Files/big")
    {
        Poco::File(folder).createDirectories();
        db = std::make_shared<FSSyncDB>();
        db->openDB(base + "/syncclient.db", "");
        db->setStatusSet("/alice", "");
        Ombrix::DataSync::DataSyncStore store;
        auto add = [&](int type, const std::string& rel, const std::string& name, const std::string& parent,
                       Poco::Int64 size, Poco::Int64 modified) {
            // Maps a local relative path to a remote one by replacing the "My Files" prefix: "My
            // Files/big" becomes "/alice/big", and "My Files" alone becomes "/alice".
            auto remote = [](const std::string& local) {
                return "/alice" + local.substr(std::string("My Files").size());
            };
            // The record's id is derived from its relative path, so the same path always gets the
            // same id.
            auto record = std::make_shared<FSSyncRecord>(Ombrix::Util::createUUIDFromString(rel), type, name,
                                                         parent.empty() ? std::string() : remote(parent), remote(rel),
                                                         size, modified, "", "", "server", "/alice", parent, rel);
            // Folders are added with modified 0, which leaves their modification-time string
            // empty.
            record->fileModTime = modified ? AttributeManager::getUTCTimeStrFromUTCTimestamp(modified) : "";
            store.addNewRecord(record);
        };
        add(0, "My Files", "My Files", "", 0, 0);
        add(0, "My Files/big", "big", "My Files", 0, 0);
        for (int i = 0; i < kFiles; ++i) {
            write(i);
            struct stat st {};
            ::stat((folder + "/" + fileName(i)).c_str(), &st);
            // Converts seconds plus nanoseconds to microseconds, the unit of Poco::Timestamp,
            // dropping the sub-microsecond part.
            const Poco::Timestamp mtime(static_cast<Poco::Timestamp::TimeVal>(st.st_mtim.tv_sec) * 1000000 +
                                        st.st_mtim.tv_nsec / 1000);
            add(1, "My Files/big/" + fileName(i), fileName(i), "My Files/big", 4, mtime.utcTime());
        }
        int count = 0;
        // Saves every record in one call; if this fails there is no corpus to measure, so the
        // program aborts.
        if (!db->saveDataStore("/alice", store, count))
            std::abort();
    }
};

double bestMassDeletion = std::numeric_limits<double>::max();

void BM_ScanPassAfterMassDeletion(benchmark::State& state)
{
    MassCorpus& corpus = MassCorpus::get();
    Ombrix::Clock::install(std::make_shared<Ombrix::ManualClock>());
    RecordList settings = scanSettings();
    std::atomic<bool> stop{false};
    std::size_t deleted = 0;
    for (auto _ : state) {
        // Deletes the even-numbered files: 0, 2, ..., 19998, which is 10,000 of the 20,000.
        for (int i = 0; i < MassCorpus::kFiles; i += 2)
            ::unlink((corpus.folder + "/" + corpus.fileName(i)).c_str());
        std::vector<Ombrix::DataSync::DataSyncRecordPtr> list;
        const double secs = timedPass(corpus.syncPath, corpus.db, settings, stop, list);
        state.SetIterationTime(secs);
        bestMassDeletion = std::min(bestMassDeletion, secs);
        deleted = list.size();
        // Recreates the deleted files after the pass; their new modification times never differ
        // visibly from the records, because these same files are deleted again before every pass.
        for (int i = 0; i < MassCorpus::kFiles; i += 2)
            corpus.write(i);
    }
    Ombrix::Clock::install(nullptr);
    state.counters["deleted"] = static_cast<double>(deleted);
    // Exactly kFiles / 2 = 10,000 changes are expected from the last pass; any other count marks
    // the benchmark as failed.
    if (deleted != MassCorpus::kFiles / 2)
        state.SkipWithError("the pass did not find every deletion");
}
BENCHMARK(BM_ScanPassAfterMassDeletion)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // rfind with position 0 is a prefix test; the remainder after the flag is the corpus base,
    // with the parent's quotes already removed by the shell.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind(kFreshPassFlag, 0) == 0)
            return freshPass(arg.substr(std::string(kFreshPassFlag).size()));
    }
    std::vector<char*> args = interleavedArguments(argc, argv);
    int count = static_cast<int>(args.size());
    // Initialize removes the arguments it recognises and lowers count, so anything left over is
    // reported as unrecognised.
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nScan summary (warm file cache, %zu entries):\n", Corpus::get().entries);
    // Each summary line prints only when the runs it needs were recorded, so running only some of
    // the benchmarks leaves out the other lines.
    if (!findRuns.empty() && !freshRuns.empty())
        std::printf("  find -printf: %.1f ms   first pass in a fresh process: %.1f ms   ratio: %.2fx (target <= 2x)\n",
                    median(findRuns) * 1000, median(freshRuns) * 1000, medianRatio(freshRuns, findRuns));
    if (!findRuns.empty() && !scanRuns.empty())
        std::printf("  find -printf: %.1f ms   repeated pass: %.1f ms   ratio: %.2fx (target <= 2x)\n",
                    median(findRuns) * 1000, median(scanRuns) * 1000, medianRatio(scanRuns, findRuns));
    if (!scanRuns.empty() && !oneFolderRuns.empty())
        std::printf("  pass limited to one folder: %.1f ms, %.1f ms of processor time   whole pass: %.1f ms\n",
                    median(oneFolderRuns) * 1000, median(oneFolderCpu) * 1000, median(scanRuns) * 1000);
    if (freshPeakKiB > 0)
        std::printf("  peak resident memory of a fresh-process pass: %.1f MiB (target < 100 MB)\n",
                    static_cast<double>(freshPeakKiB) / 1024.0);
    if (bestTree < std::numeric_limits<double>::max())
        std::printf("  tree read alone: %.1f ms   memory: %.0f bytes per entry (target < 300)\n", bestTree * 1000,
                    bytesPerEntry);
    if (bestWatchSetUp < std::numeric_limits<double>::max())
        std::printf("  monitor watch set-up for %zu folders: %.1f ms\n", watchedFolders, bestWatchSetUp * 1000);
    if (monitorCpuFor100 >= 0)
        std::printf("  monitor CPU time for 100 folders made one by one in that tree: %.1f ms\n",
                    monitorCpuFor100 * 1000);
    if (shutdownWhileWaiting < std::numeric_limits<double>::max())
        std::printf("  monitor shutdown while waiting: %.2f ms\n", shutdownWhileWaiting * 1000);
    if (bestMassDeletion < std::numeric_limits<double>::max())
        std::printf("  pass after deleting 10,000 of 20,000 files in one folder: %.1f ms\n", bestMassDeletion * 1000);
    return 0;
}
