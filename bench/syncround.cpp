// First sync of many small files: the sync worker's server rounds against the standalone fake
// server (10,000 files of 4 KiB in 100 folders unless SYNCROUND_FILES says otherwise) until every
// file lies in the sync folder, next to curl fetching the same files from the same server
// with "--parallel --parallel-max N" for the worker's pool size N. Prints both rates and their
// ratio. Also times a no-change round and an empty delta for a folder of 100,000 records.

#include "BenchClient.h"
#include "BenchMain.h"
#include "BenchServer.h"
#include "BenchSmallFiles.h"
#include "OmbrixConstants.h"
#include "TempDir.h"

#include <FSSyncDB.h>
#include <FSWorker.h>
#include <OmbrixUrlEncoder.h>

#include <Poco/File.h>
#include <Poco/Process.h>
#include <Poco/Stopwatch.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>

namespace {

using namespace BenchSmallFiles;

int fileCount()
{
    const char* n = std::getenv("SYNCROUND_FILES");
    return n ? std::atoi(n) : 10000;
}

struct Run {
    std::unique_ptr<TestSupport::TempDir> dir;
    std::unique_ptr<BenchServer> server;
    std::map<std::string, double> filesPerSecond;
};

Run& run()
{
    static Run r;
    return r;
}

void setUp()
{
    Run& r = run();
    if (r.server)
        return;
    r.dir = std::make_unique<TestSupport::TempDir>();
    const std::string data = *r.dir / "server";
    write(data, fileCount());
    const std::string block(kFileBytes, 'x');
    r.server = std::make_unique<BenchServer>(ACCOUNT, PASSWORD, data);
    if (FakeCloudServer* local = r.server->inProcess()) {
        for (int i = 0; i < fileCount(); ++i)
            local->state().putFile(ACCOUNT, "/" + ACCOUNT + "/" + folderName(i) + "/" + fileName(i), block);
    }
}

int countFiles(const std::string& folder)
{
    int n = 0;
    for (int i = 0; i < kFolders; ++i) {
        Poco::File f(folder + "/" + folderName(i));
        if (!f.exists())
            continue;
        std::vector<std::string> names;
        f.list(names);
        n += static_cast<int>(names.size());
    }
    return n;
}

void BM_FirstSyncWorker(benchmark::State& state)
{
    setUp();
    int round = 0;
    for (auto _ : state) {
        const std::string base = *run().dir / ("client-" + std::to_string(round++));
        // A fresh sync folder, data folder and database: the worker's first sync.
        BenchClient client(base, run().server->url(), ACCOUNT, PASSWORD, "bench-client", {kThreads});
        // The apply step moves what arrived in the cache into the sync folder.
        const std::string placed = base + "/sync/My Files";
        Poco::Stopwatch watch;
        watch.start();
        for (int rounds = 0; rounds < 20 && countFiles(placed) < fileCount(); ++rounds) {
            client.worker->setLoggedIn(true);
            client.worker->doSyncFromServer();
        }
        watch.stop();
        const int got = countFiles(placed);
        if (got < fileCount()) {
            state.SkipWithError(("only " + std::to_string(got) + " files arrived").c_str());
            return;
        }
        const double seconds = static_cast<double>(watch.elapsed()) / 1e6;
        state.SetIterationTime(seconds);
        run().filesPerSecond["worker"] = fileCount() / seconds;
    }
}

void BM_FirstSyncCurl(benchmark::State& state)
{
    setUp();
    Run& r = run();
    const std::string jar = *r.dir / "cookies.txt";
    if (Poco::Process::launch("curl", {"-s", "-o", "/dev/null", "-c", jar, "--data",
                                        "userid=" + ACCOUNT + "&password=" + PASSWORD,
                                        r.server->url() + "/core/loginguest"})
            .wait() != 0)
        throw std::runtime_error("curl cannot log in");
    const std::string out = *r.dir / "curl";
    const std::string config = *r.dir / "curl.cfg";
    {
        std::ofstream cfg(config);
        for (int i = 0; i < fileCount(); ++i) {
            const std::string folder = "/" + ACCOUNT + "/" + folderName(i);
            cfg << "url = \"" << r.server->url() << "/core/downloadfile?filepath="
                << Ombrix::OmbrixUrlEncoder::encode(folder) << "&filename=" << fileName(i)
                << "&app=explorer&redirect=1\"\n";
            cfg << "output = \"" << out << "/" << folderName(i) << "/" << fileName(i) << "\"\n";
        }
    }
    for (auto _ : state) {
        Poco::Stopwatch watch;
        watch.start();
        const int rc = Poco::Process::launch("curl", {"-s", "--no-progress-meter", "-f", "--create-dirs", "-b", jar, "--parallel",
                                                      "--parallel-max", std::to_string(kThreads), "-K", config})
                           .wait();
        watch.stop();
        if (rc != 0 || countFiles(out) < fileCount()) {
            state.SkipWithError("curl failed");
            return;
        }
        const double seconds = static_cast<double>(watch.elapsed()) / 1e6;
        state.SetIterationTime(seconds);
        r.filesPerSecond["curl"] = fileCount() / seconds;
    }
}

// A folder of 100,000 records whose state the client already has: the round that finds nothing
// to do, and the delta that comes back empty.
void BM_NoChangeRound(benchmark::State& state)
{
    TestSupport::TempDir dir;
    FakeCloudServer server;
    server.state().addAccount(ACCOUNT, PASSWORD);
    server.state().with([&](FakeServerData& d) {
        FakeFileTree& tree = d.account(ACCOUNT)->files;
        for (int i = 0; i < 100000; ++i)
            tree.putFile("/" + ACCOUNT + "/" + folderName(i) + "/" + fileName(i), "x");
    });
    const std::string status = server.state().with([&](FakeServerData& d) {
        return FakeSyncState::statusText(d.account(ACCOUNT)->files.lastChangeUnder("/" + ACCOUNT));
    });
    Poco::File(dir / "sync/My Files").createDirectories();
    Poco::File(dir / "data").createDirectories();
    auto db = std::make_shared<Ombrix::Sync::FSSyncDB>();
    db->openDB(dir / "syncclient.db", "");
    db->setStatusSet("/" + ACCOUNT, status);
    RecordList settings = benchSettings(server.baseUrl(), ACCOUNT, PASSWORD, "bench-client", kThreads);
    Ombrix::Sync::FSWorker worker(dir / "sync", dir / "data", db, false);
    worker.setMonitorEnabled(false);
    worker.setThreadEnabled(false);
    worker.startup(settings, false, "Network Folders");
    worker.beginRun();
    double roundMs = 0;
    double deltaMs = 0;
    for (auto _ : state) {
        Poco::Stopwatch round;
        round.start();
        worker.doSyncFromServer();
        round.stop();
        Poco::Stopwatch delta;
        bool ok = false;
        delta.start();
        worker.doGetSyncDelta("/" + ACCOUNT, ok);
        delta.stop();
        roundMs = static_cast<double>(round.elapsed()) / 1000.0;
        deltaMs = static_cast<double>(delta.elapsed()) / 1000.0;
        state.SetIterationTime((roundMs + deltaMs) / 1000.0);
    }
    std::printf("\nNo-change round, folder of 100,000 records: %.1f ms; empty delta: %.1f ms\n", roundMs, deltaMs);
    worker.shutdown();
    db->closeDB();
}

BENCHMARK(BM_FirstSyncWorker)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstSyncCurl)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoChangeRound)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarkMain(
        argc, argv, "sync round benchmark",
        [] {
            Run& r = run();
            if (r.filesPerSecond.count("worker") && r.filesPerSecond.count("curl")) {
                std::printf("\nServer: %s, %d files of %d bytes in %d folders, %d transfers at once\n",
                            r.server->where().c_str(), fileCount(), kFileBytes, kFolders, kThreads);
                std::printf("first sync: worker %.0f files/s   curl %.0f files/s   ratio %.2f\n", r.filesPerSecond["worker"],
                            r.filesPerSecond["curl"], r.filesPerSecond["worker"] / r.filesPerSecond["curl"]);
            }
        },
        [] {
            run().server.reset();
            run().dir.reset();
        });
}
