// Local folder scan on a generated tree of 100,000 files in 10,000 folders whose records already
// sit in a real "syncclient.db": a no-change scan pass (tree read plus comparison, the pass's
// pause excluded) against `find <root> -printf '%s %T@\n'` over the same tree, the tree's memory
// per entry, and the folder monitor's watch set-up time. Summary figures are printed at the end.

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
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Ombrix::Sync;

namespace {

constexpr int kTopFolders = 100;
constexpr int kSubFolders = 100;    // per top folder: 10,000 folders
constexpr int kFilesPerFolder = 10; // 100,000 files

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The generated tree with its database; built on first use, removed at exit.
class Corpus {
public:
    static Corpus& get()
    {
        static Corpus corpus;
        return corpus;
    }

    ~Corpus()
    {
        db->closeDB();
        try {
            Poco::File(base).remove(true);
        } catch (...) {
        }
    }

    std::string base;
    std::string syncPath;
    std::shared_ptr<FSSyncDB> db;
    std::size_t entries = 0; // files and folders below the sync folder

private:
    Corpus() : base(Poco::TemporaryFile::tempName()), syncPath(base + "/sync")
    {
        std::cerr << "Generating " << kTopFolders * kSubFolders * kFilesPerFolder << " files in "
                  << kTopFolders * kSubFolders << " folders under " << base << " ..." << std::endl;
        Poco::File(syncPath + "/My Files").createDirectories();
        db = std::make_shared<FSSyncDB>();
        db->openDB(base + "/syncclient.db", "");
        db->setStatusSet("/alice", "");

        Ombrix::DataSync::DataSyncStore store;
        auto addRecord = [&](int type, const std::string& rel, const std::string& name, Poco::Int64 size,
                             Poco::Int64 modified, const std::string& modText) {
            const auto slash = rel.rfind('/');
            const std::string parent = slash == std::string::npos ? std::string() : rel.substr(0, slash);
            auto remote = [](const std::string& local) {
                return "/alice" + local.substr(std::string("My Files").size());
            };
            auto record = std::make_shared<FSSyncRecord>(Ombrix::Util::createUUIDFromString(rel), type, name,
                                                         parent.empty() ? std::string() : remote(parent), remote(rel),
                                                         size, modified, "", "", "server", "/alice", parent, rel);
            record->fileModTime = modText;
            store.addNewRecord(record);
        };
        addRecord(0, "My Files", "My Files", 0, 0, "");

        const std::string payload(300, 'x');
        for (int t = 0; t < kTopFolders; ++t) {
            char top[64];
            std::snprintf(top, sizeof top, "Project %03d", t);
            const std::string topRel = std::string("My Files/") + top;
            ::mkdir((syncPath + "/" + topRel).c_str(), 0755);
            for (int s = 0; s < kSubFolders; ++s) {
                char sub[64];
                std::snprintf(sub, sizeof sub, "Quarterly folder %03d", s);
                const std::string subRel = topRel + "/" + sub;
                const std::string subPath = syncPath + "/" + subRel;
                ::mkdir(subPath.c_str(), 0755);
                addRecord(0, subRel, sub, 0, 0, "");
                ++entries;
                for (int f = 0; f < kFilesPerFolder; ++f) {
                    char name[64];
                    std::snprintf(name, sizeof name, "Meeting notes %05d.dat", f);
                    const std::string filePath = subPath + "/" + name;
                    const int fd = ::open(filePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                    const std::size_t size = 100 + static_cast<std::size_t>((t + s + f) % 200);
                    if (fd < 0 || ::write(fd, payload.data(), size) != static_cast<ssize_t>(size))
                        std::abort();
                    ::close(fd);
                    struct stat st {};
                    ::stat(filePath.c_str(), &st);
                    const Poco::Timestamp mtime(static_cast<Poco::Timestamp::TimeVal>(st.st_mtim.tv_sec) * 1000000 +
                                                st.st_mtim.tv_nsec / 1000);
                    addRecord(1, subRel + "/" + name, name, static_cast<Poco::Int64>(size), mtime.utcTime(),
                              AttributeManager::getUTCTimeStrFromUTCTimestamp(mtime.utcTime()));
                    ++entries;
                }
            }
            addRecord(0, topRel, top, 0, 0, "");
            ++entries;
        }
        ++entries; // My Files
        int count = 0;
        if (!db->saveDataStore("/alice", store, count))
            std::abort();
        std::cerr << "Seeded " << count << " records." << std::endl;
    }
};

double bestFind = std::numeric_limits<double>::max();
double bestScan = std::numeric_limits<double>::max();
double bestTree = std::numeric_limits<double>::max();
double bestWatchSetUp = std::numeric_limits<double>::max();
double bytesPerEntry = 0;
std::size_t watchedFolders = 0;

void BM_FindPrintf(benchmark::State& state)
{
    Corpus& corpus = Corpus::get();
    const std::string command = "find '" + corpus.syncPath + "' -printf '%s %T@\\n' > /dev/null";
    if (std::system(command.c_str()) != 0) // warm the cache
        state.SkipWithError("find failed");
    for (auto _ : state) {
        const auto start = Clock::now();
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("find failed");
        const double secs = secondsSince(start);
        state.SetIterationTime(secs);
        bestFind = std::min(bestFind, secs);
    }
}
BENCHMARK(BM_FindPrintf)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_ScanPassNoChange(benchmark::State& state)
{
    Corpus& corpus = Corpus::get();
    Ombrix::Clock::install(std::make_shared<Ombrix::ManualClock>()); // the pass's pause costs nothing
    RecordList settings{makeRecordMap()};
    (*settings[0])["uploadrestrictions"] = "php|php5";
    (*settings[0])["disabledotdot"] = "1";
    std::atomic<bool> stop{false};
    std::size_t changes = 0;
    for (auto _ : state) {
        FolderCacheActivity scan(corpus.syncPath, corpus.db, "client-1", "bench", "linux", "alice", "Network Folders",
                                 true, settings, stop);
        const auto start = Clock::now();
        scan.activity().start();
        scan.activity().wait();
        const double secs = secondsSince(start);
        state.SetIterationTime(secs);
        bestScan = std::min(bestScan, secs);
        std::vector<Ombrix::DataSync::DataSyncRecordPtr> list;
        scan.getChangeList(list);
        changes = list.size();
        for (std::size_t i = 0; i < std::min<std::size_t>(changes, 3); ++i) {
            const auto record = std::dynamic_pointer_cast<FSSyncRecord>(list[i]);
            std::cerr << "unexpected change: " << record->localFullPath << " deleted=" << record->isDeleted
                      << std::endl;
        }
    }
    Ombrix::Clock::install(nullptr);
    state.counters["changes"] = static_cast<double>(changes);
    if (changes != 0)
        state.SkipWithError("a no-change pass found changes");
}
BENCHMARK(BM_ScanPassNoChange)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_TreeRead(benchmark::State& state)
{
    Corpus& corpus = Corpus::get();
    for (auto _ : state) {
        malloc_trim(0);
        const std::size_t before = mallinfo2().uordblks;
        const auto start = Clock::now();
        {
            FSMemoryFSCache tree;
            tree.initFromPath(corpus.syncPath, true);
            const double secs = secondsSince(start);
            state.SetIterationTime(secs);
            bestTree = std::min(bestTree, secs);
            const std::size_t after = mallinfo2().uordblks;
            bytesPerEntry = static_cast<double>(after - before) / static_cast<double>(corpus.entries);
            benchmark::DoNotOptimize(tree.folders.size());
        }
    }
    state.counters["bytes_per_entry"] = bytesPerEntry;
}
BENCHMARK(BM_TreeRead)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_MonitorWatchSetUp(benchmark::State& state)
{
    Corpus& corpus = Corpus::get();
    for (auto _ : state) {
        Poco::NotificationQueue queue;
        FSMonitor monitor(corpus.syncPath, &queue);
        const auto start = Clock::now();
        if (!monitor.startup()) {
            state.SkipWithError("monitor did not start");
            break;
        }
        while (monitor.watchSetups() == 0)
            std::this_thread::yield();
        const double secs = secondsSince(start);
        state.SetIterationTime(secs);
        bestWatchSetUp = std::min(bestWatchSetUp, secs);
        watchedFolders = monitor.watchCount();
        state.counters["watches"] = static_cast<double>(watchedFolders);
        monitor.shutdown();
    }
}
BENCHMARK(BM_MonitorWatchSetUp)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nScan summary (best of runs, warm cache, %zu entries):\n", Corpus::get().entries);
    if (bestFind < std::numeric_limits<double>::max() && bestScan < std::numeric_limits<double>::max())
        std::printf("  find -printf: %.1f ms   no-change scan pass: %.1f ms   ratio: %.2fx (target <= 3x)\n",
                    bestFind * 1000, bestScan * 1000, bestScan / bestFind);
    if (bestTree < std::numeric_limits<double>::max())
        std::printf("  tree read alone: %.1f ms   memory: %.0f bytes per entry (target < 300)\n", bestTree * 1000,
                    bytesPerEntry);
    if (bestWatchSetUp < std::numeric_limits<double>::max())
        std::printf("  monitor watch set-up for %zu folders: %.1f ms\n", watchedFolders, bestWatchSetUp * 1000);
    return 0;
}
