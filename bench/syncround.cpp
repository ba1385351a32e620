// First sync of many small files: the sync worker's server rounds against the standalone fake
// server until every file lies in the sync folder, next to curl fetching the same files from the
// same server with "--parallel --parallel-max N" for the worker's pool size N (the client's
// default, 5), in interleaved pairs. Two layouts: 10,000 files of 4 KiB in 100 folders
// (SYNCROUND_FILES), and 20,000 in one folder (SYNCROUND_ONE_FOLDER_FILES). Prints each pair's
// times, rates and processor time, and the median ratios against their goals. Also times a
// no-change round and an empty delta for a folder of 100,000 records.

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

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace BenchSmallFiles;

int envInt(const char* name, int fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

// The two shapes of a first sync: many files spread over 100 folders, and one large folder
// (where any step that costs a folder's size per file shows at once).
struct Layout {
    const char* name;
    int files;
    int folders;
};
Layout layout(int which)
{
    if (which == 0)
        return {"spread", envInt("SYNCROUND_FILES", 10000), kFolders};
    return {"one folder", envInt("SYNCROUND_ONE_FOLDER_FILES", 20000), 1};
}

// One server per layout, started when first asked for.
struct Served {
    std::unique_ptr<TestSupport::TempDir> dir;
    std::unique_ptr<BenchServer> server;
    std::string curlJar;
    std::string curlConfig;
};

struct Pair {
    double workerSeconds = 0;
    double curlSeconds = 0;
    double workerCpu = 0;
    double curlCpu = 0;
};

struct Run {
    std::map<int, Served> served;
    std::map<int, std::vector<Pair>> pairs;
};

Run& run()
{
    static Run r;
    return r;
}

double cpuSeconds(int who)
{
    rusage use{};
    ::getrusage(who, &use);
    return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

Served& setUp(int which)
{
    const Layout l = layout(which);
    Served& s = run().served[which];
    if (s.server)
        return s;
    s.dir = std::make_unique<TestSupport::TempDir>();
    const std::string data = *s.dir / "server";
    write(data, l.files, l.folders);
    const std::string block(kFileBytes, 'x');
    s.server = std::make_unique<BenchServer>(ACCOUNT, PASSWORD, data);
    if (FakeCloudServer* local = s.server->inProcess()) {
        for (int i = 0; i < l.files; ++i)
            local->state().putFile(ACCOUNT, "/" + ACCOUNT + "/" + folderName(i, l.folders) + "/" + fileName(i), block);
    }
    s.curlJar = *s.dir / "cookies.txt";
    if (Poco::Process::launch("curl", {"-s", "-o", "/dev/null", "-c", s.curlJar, "--data",
                                        "userid=" + ACCOUNT + "&password=" + PASSWORD,
                                        s.server->url() + "/core/loginguest"})
            .wait() != 0)
        throw std::runtime_error("curl cannot log in");
    s.curlConfig = *s.dir / "curl.cfg";
    return s;
}

int countFiles(const std::string& folder, int folders)
{
    int n = 0;
    for (int i = 0; i < folders; ++i) {
        Poco::File f(folder + "/" + folderName(i, folders));
        if (!f.exists())
            continue;
        std::vector<std::string> names;
        f.list(names);
        n += static_cast<int>(names.size());
    }
    return n;
}

// The worker's first sync into a fresh sync folder, data folder and database: false when not
// every file arrived.
bool workerFirstSync(int which, int round, Pair& pair)
{
    const Layout l = layout(which);
    Served& s = setUp(which);
    const std::string base = *s.dir / ("client-" + std::to_string(round));
    BenchClient client(base, s.server->url(), ACCOUNT, PASSWORD, "bench-client", {kThreads});
    // The apply step moves what arrived in the cache into the sync folder.
    const std::string placed = base + "/sync/My Files";
    const double cpu = cpuSeconds(RUSAGE_SELF);
    Poco::Stopwatch watch;
    watch.start();
    for (int rounds = 0; rounds < 20 && countFiles(placed, l.folders) < l.files; ++rounds) {
        client.worker->setLoggedIn(true);
        client.worker->doSyncFromServer();
    }
    watch.stop();
    pair.workerCpu = cpuSeconds(RUSAGE_SELF) - cpu;
    pair.workerSeconds = static_cast<double>(watch.elapsed()) / 1e6;
    const bool ok = countFiles(placed, l.folders) >= l.files;
    Poco::File(base).remove(true);
    return ok;
}

// curl fetching the same files from the same server with as many transfers at once.
bool curlFirstSync(int which, int round, Pair& pair)
{
    const Layout l = layout(which);
    Served& s = setUp(which);
    const std::string out = *s.dir / ("curl-" + std::to_string(round));
    {
        std::ofstream cfg(s.curlConfig);
        for (int i = 0; i < l.files; ++i) {
            const std::string folder = "/" + ACCOUNT + "/" + folderName(i, l.folders);
            cfg << "url = \"" << s.server->url() << "/core/downloadfile?filepath="
                << Ombrix::OmbrixUrlEncoder::encode(folder) << "&filename=" << fileName(i)
                << "&app=explorer&redirect=1\"\n";
            cfg << "output = \"" << out << "/" << folderName(i, l.folders) << "/" << fileName(i) << "\"\n";
        }
    }
    const double cpu = cpuSeconds(RUSAGE_CHILDREN);
    Poco::Stopwatch watch;
    watch.start();
    const int rc = Poco::Process::launch("curl", {"-s", "--no-progress-meter", "-f", "--create-dirs", "-b", s.curlJar,
                                                  "--parallel", "--parallel-max", std::to_string(kThreads), "-K",
                                                  s.curlConfig})
                       .wait();
    watch.stop();
    pair.curlCpu = cpuSeconds(RUSAGE_CHILDREN) - cpu;
    pair.curlSeconds = static_cast<double>(watch.elapsed()) / 1e6;
    const bool ok = rc == 0 && countFiles(out, l.folders) >= l.files;
    Poco::File(out).remove(true);
    return ok;
}

// Each iteration is one pair, worker and curl one right after the other (their order turning
// each time), so both meet the same load on a shared machine; the ratio is taken per pair.
void BM_FirstSync(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    setUp(which);
    int round = 0;
    for (auto _ : state) {
        Pair pair;
        const bool curlFirst = round % 2 == 1;
        bool ok = true;
        if (curlFirst)
            ok = curlFirstSync(which, round, pair);
        ok = ok && workerFirstSync(which, round, pair);
        if (ok && !curlFirst)
            ok = curlFirstSync(which, round, pair);
        ++round;
        if (!ok) {
            state.SkipWithError("not every file arrived");
            return;
        }
        state.SetIterationTime(pair.workerSeconds);
        run().pairs[which].push_back(pair);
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

BENCHMARK(BM_FirstSync)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoChangeRound)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarkMain(
        argc, argv, "sync round benchmark",
        [] {
            for (const auto& [which, pairs] : run().pairs) {
                const Layout l = layout(which);
                std::printf("\nFirst sync, %s: %d files of %d bytes in %d folder(s), %d transfers at once, server %s\n",
                            l.name, l.files, kFileBytes, l.folders, kThreads,
                            run().served[which].server->where().c_str());
                std::vector<double> rates;
                std::vector<double> cpus;
                for (const Pair& p : pairs) {
                    std::printf("  pair: worker %.2f s (%.0f files/s, CPU %.2f s)   curl %.2f s (%.0f files/s, CPU %.2f s)"
                                "   rate ratio %.2f   CPU ratio %.2f\n",
                                p.workerSeconds, l.files / p.workerSeconds, p.workerCpu, p.curlSeconds,
                                l.files / p.curlSeconds, p.curlCpu, p.curlSeconds / p.workerSeconds,
                                p.workerCpu / p.curlCpu);
                    rates.push_back(p.curlSeconds / p.workerSeconds);
                    cpus.push_back(p.workerCpu / p.curlCpu);
                }
                std::sort(rates.begin(), rates.end());
                std::sort(cpus.begin(), cpus.end());
                std::printf("  median: worker's rate %.2f of curl's (goal >= 0.8; one folder: >= 0.5), CPU %.2f x curl's"
                            " (goal <= 1.5)\n",
                            rates[rates.size() / 2], cpus[cpus.size() / 2]);
            }
        },
        [] { run().served.clear(); });
}
