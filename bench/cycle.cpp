// The whole two-way cycle of the sync worker against the standalone fake server (an in-process one
// when its program is not found beside this one; FAKESERVER_APP names it):
//  - the first upload of 10,000 files of 4 KiB in 100 folders (CYCLE_FILES files), as the worker
//    does it (scan, upload step, echo round, again while a scan stopped at its limit), next to curl making
//    the same folders and sending the same files with "--parallel --parallel-max N" for the
//    worker's pool size N;
//  - one file of 1 GiB (CYCLE_BIG_MIB MiB) through the whole cycle: scanned, uploaded and echoed by
//    one computer, then fetched and put in place by a second; next to curl sending it in one
//    request and fetching it; with this process's peak resident memory growth in each part;
//  - a worker tracking a synced folder of 100,000 files in 10,000 folders in a process of its
//    own, as the application runs it (its thread and folder monitor): the server's account holds
//    the files and the worker's database comes from a real first sync of them; its resident
//    memory once its first round and scan are done, the processor time it uses while nothing
//    changes for 60 seconds (CYCLE_IDLE_SECONDS, or --idle-seconds=N), and the processor time a
//    change costs until it is on the server and recorded: one new folder, one edited file, 100
//    new folders (the benchmark's own looks at the database while it waits are left out).
// Each part prints its figures and the target it is held against.

#include "BenchClient.h"
#include "BenchCorpus.h"
#include "BenchMain.h"
#include "BenchMemory.h"
#include "BenchRandomFile.h"
#include "BenchServer.h"
#include "BenchSmallFiles.h"
#include "TempDir.h"

#include <OmbrixUrlEncoder.h>

#include <Poco/AutoPtr.h>
#include <Poco/File.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/PatternFormatter.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/SimpleFileChannel.h>
#include <Poco/Stopwatch.h>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace BenchSmallFiles;

int envInt(const char* name, int fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}
int smallFiles() { return envInt("CYCLE_FILES", 10000); }
std::int64_t bigBytes() { return static_cast<std::int64_t>(envInt("CYCLE_BIG_MIB", 1024)) * 1024 * 1024; }
int idleSeconds = 60;

double seconds(const Poco::Stopwatch& watch) { return static_cast<double>(watch.elapsed()) / 1e6; }

// Every figure of the run, printed at the end.
struct Figures {
    std::map<std::string, double> value;
    std::vector<std::string> notes;
};
Figures& figures()
{
    static Figures f;
    return f;
}

// ---- curl ----------------------------------------------------------------------------------------

int runCurl(const std::vector<std::string>& args) { return Poco::Process::launch("curl", args).wait(); }

std::string curlLogin(const std::string& url, const std::string& jar)
{
    if (runCurl({"-s", "-o", "/dev/null", "-c", jar, "--data", "userid=" + ACCOUNT + "&password=" + PASSWORD,
                 url + "/core/loginguest"}) != 0)
        throw std::runtime_error("curl cannot log in");
    return jar;
}

// One request per group of a curl config file; the groups run "--parallel" when asked.
class CurlBatch {
public:
    explicit CurlBatch(std::string path) : path_(std::move(path)), out_(path_) {}
    void add(const std::vector<std::pair<std::string, std::string>>& options)
    {
        if (groups_++ > 0)
            out_ << "next\n";
        for (const auto& [key, value] : options)
            out_ << key << " = \"" << value << "\"\n";
    }
    int run(int parallel)
    {
        out_.close();
        return runCurl({"-s", "-f", "--no-progress-meter", "--parallel", "--parallel-max", std::to_string(parallel), "-K", path_});
    }

private:
    std::string path_;
    std::ofstream out_;
    int groups_ = 0;
};

// ---- (a) the first upload of many small files ----------------------------------------------------

void BM_FirstUploadWorker(benchmark::State& state)
{
    TestSupport::TempDir dir;
    BenchServer server(ACCOUNT, PASSWORD);
    BenchClient client(dir / "a", server.url(), ACCOUNT, PASSWORD, "bench-a", {kThreads});
    write(client.syncPath + "/My Files", smallFiles());
    client.worker->doSyncFromServer(); // the first round: the server is reached
    for (auto _ : state) {
        double scan = 0;
        double upload = 0;
        double echo = 0;
        int cycles = 0;
        Poco::Stopwatch total;
        total.start();
        // As the worker goes: another scan follows a cycle only when the scan before it stopped at
        // its limit (nothing else changes the folder meanwhile).
        bool limited = true;
        int scans = 0;
        while (limited && cycles < 20) {
            Poco::Stopwatch step;
            step.start();
            const std::size_t changes = client.scan(&limited);
            scan += seconds(step);
            ++scans;
            if (changes == 0)
                break;
            ++cycles;
            step.restart();
            client.worker->doSyncToServer();
            upload += seconds(step);
            step.restart();
            client.worker->doSyncFromServer();
            echo += seconds(step);
            client.worker->getChangeList().clear();
        }
        total.stop();
        const auto recorded = client.db->getTotalFSFiles();
        if (recorded < smallFiles()) {
            state.SkipWithError(("only " + std::to_string(recorded) + " files recorded as sent").c_str());
            return;
        }
        state.SetIterationTime(seconds(total));
        Figures& f = figures();
        f.value["a.worker.total"] = seconds(total);
        f.value["a.worker.scan"] = scan;
        f.value["a.worker.upload"] = upload;
        f.value["a.worker.echo"] = echo;
        f.value["a.worker.cycles"] = cycles;
        f.value["a.worker.scans"] = scans;
    }
}

void BM_FirstUploadCurl(benchmark::State& state)
{
    TestSupport::TempDir dir;
    BenchServer server(ACCOUNT, PASSWORD);
    const std::string source = dir / "source";
    write(source, smallFiles());
    const std::string jar = curlLogin(server.url(), dir / "cookies.txt");
    CurlBatch folders(dir / "folders.cfg");
    for (int i = 0; i < kFolders && i < smallFiles(); ++i)
        folders.add({{"url", server.url() + "/app/explorer/createfolder"},
                     {"data", "path=%2F" + ACCOUNT + "&name=" + folderName(i)},
                     {"cookie", jar},
                     {"output", "/dev/null"}});
    CurlBatch files(dir / "files.cfg");
    for (int i = 0; i < smallFiles(); ++i)
        files.add({{"url", server.url() + "/upload?appname=explorer&path=" +
                               Ombrix::OmbrixUrlEncoder::encode("/" + ACCOUNT + "/" + folderName(i)) +
                               "&expandzip=0&date=2024-01-01%2000%3A00%3A00&overwrite=1"},
                   {"form", "filedata=@" + source + "/" + folderName(i) + "/" + fileName(i) + ";filename=" +
                                fileName(i) + ";type=application/octet-stream"},
                   {"header", "Expect:"},
                   {"cookie", jar},
                   {"output", "/dev/null"}});
    for (auto _ : state) {
        Poco::Stopwatch watch;
        watch.start();
        const bool ok = folders.run(kThreads) == 0 && files.run(kThreads) == 0;
        watch.stop();
        if (!ok) {
            state.SkipWithError("curl failed");
            return;
        }
        state.SetIterationTime(seconds(watch));
        figures().value["a.curl.total"] = seconds(watch);
    }
}

// ---- (b) one large file through the whole cycle ----------------------------------------------------

void BM_BigFileCycleWorker(benchmark::State& state)
{
    TestSupport::TempDir dir;
    BenchServer server(ACCOUNT, PASSWORD);
    BenchClient a(dir / "a", server.url(), ACCOUNT, PASSWORD, "bench-a", {kThreads});
    a.worker->doSyncFromServer();
    const std::string file = a.syncPath + "/My Files/big.bin";
    writeRandomFile(file, bigBytes());
    for (auto _ : state) {
        Figures& f = figures();
        Poco::Stopwatch scan;
        scan.start();
        a.scan();
        scan.stop();
        Poco::Stopwatch upload;
        f.value["b.worker.upload.rss_growth_kib"] = static_cast<double>(peakGrowthKiB([&] {
            upload.start();
            a.worker->doSyncToServer();
            upload.stop();
        }));
        Poco::Stopwatch echo;
        echo.start();
        a.worker->doSyncFromServer();
        echo.stop();
        a.worker->getChangeList().clear();

        BenchClient b(dir / "b", server.url(), ACCOUNT, PASSWORD, "bench-b", {kThreads});
        Poco::Stopwatch download;
        f.value["b.worker.download.rss_growth_kib"] = static_cast<double>(peakGrowthKiB([&] {
            download.start();
            b.worker->doSyncFromServer();
            download.stop();
        }));
        const std::string placed = b.syncPath + "/My Files/big.bin";
        if (!Poco::File(placed).exists() || static_cast<std::int64_t>(Poco::File(placed).getSize()) != bigBytes() ||
            Poco::Process::launch("cmp", {"-s", file, placed}).wait() != 0) {
            state.SkipWithError("the file did not arrive whole on the second computer");
            return;
        }
        state.SetIterationTime(seconds(scan) + seconds(upload) + seconds(echo) + seconds(download));
        f.value["b.worker.scan"] = seconds(scan);
        f.value["b.worker.upload"] = seconds(upload);
        f.value["b.worker.echo"] = seconds(echo);
        f.value["b.worker.download"] = seconds(download);
    }
}

void BM_BigFileCurl(benchmark::State& state)
{
    TestSupport::TempDir dir;
    BenchServer server(ACCOUNT, PASSWORD);
    const std::string source = dir / "big.bin";
    const std::string target = dir / "fetched.bin";
    writeRandomFile(source, bigBytes());
    const std::string jar = curlLogin(server.url(), dir / "cookies.txt");
    for (auto _ : state) {
        Poco::Stopwatch up;
        up.start();
        const int sent = runCurl({"-s", "-f", "-o", "/dev/null", "-b", jar, "-H", "Expect:", "-F",
                                  "filedata=@" + source + ";filename=big.bin;type=application/octet-stream",
                                  server.url() + "/upload?appname=explorer&path=%2F" + ACCOUNT +
                                      "&expandzip=0&date=2024-01-01%2000%3A00%3A00&overwrite=1"});
        up.stop();
        Poco::Stopwatch down;
        down.start();
        const int fetched = runCurl({"-s", "-f", "-b", jar, "-o", target,
                                     server.url() + "/core/downloadfile?filepath=%2F" + ACCOUNT +
                                         "&filename=big.bin&app=explorer&redirect=1"});
        down.stop();
        if (sent != 0 || fetched != 0 || static_cast<std::int64_t>(Poco::File(target).getSize()) != bigBytes()) {
            state.SkipWithError("curl failed");
            return;
        }
        state.SetIterationTime(seconds(up) + seconds(down));
        figures().value["b.curl.upload"] = seconds(up);
        figures().value["b.curl.download"] = seconds(down);
    }
}

// ---- (c) and (d): a worker tracking 100,000 files, idle ---------------------------------------------

// In the child process: the worker as the application runs it, over the corpus; prints its figures
// as "key=value" lines.
int trackedChild(const std::string& base, const std::string& url, int idle)
{
    // CYCLE_TRACE_LOG names a file for the worker's trace lines: what each scan looked at and how
    // long its parts took, beside the figures.
    if (const char* traceLog = std::getenv("CYCLE_TRACE_LOG"); traceLog && *traceLog) {
        Poco::AutoPtr<Poco::SimpleFileChannel> file(new Poco::SimpleFileChannel(traceLog));
        Poco::AutoPtr<Poco::PatternFormatter> pattern(new Poco::PatternFormatter("%H:%M:%S.%i %s %t"));
        Poco::AutoPtr<Poco::FormattingChannel> channel(new Poco::FormattingChannel(pattern, file));
        Poco::Logger::root().setChannel(channel);
        Poco::Logger::root().setLevel(Poco::Message::PRIO_TRACE);
        for (const char* name : {"Sync", "FSMonitor"}) {
            Poco::Logger::get(name).setChannel(channel);
            Poco::Logger::get(name).setLevel(Poco::Message::PRIO_TRACE);
        }
    }
    Poco::File(base + "/data").createDirectories();
    auto db = std::make_shared<Ombrix::Sync::FSSyncDB>();
    db->openDB(base + "/syncclient.db", "");
    RecordList settings = benchSettings(url, "alice", PASSWORD, "bench-track", kThreads);
    auto worker = std::make_unique<Ombrix::Sync::FSWorker>(base + "/sync", base + "/data", db, false);
    if (!worker->startup(settings, false, "Network Folders")) {
        std::printf("error=cannot log in\n");
        return 1;
    }
    // Settled: the first round has run, the first scan has started and has been taken in.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(15);
    bool scanned = false;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string status = worker->getSyncStatus();
        if (status == "Checking changes in Sync Folder...")
            scanned = true;
        else if (scanned && status == "Idle")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!scanned) {
        std::printf("error=no scan within 15 minutes\n");
        return 1;
    }
    // The pass after the scan takes its results in (passes wait up to 5 s on the queue).
    std::this_thread::sleep_for(std::chrono::seconds(6));
    std::printf("rss_kib=%lld\nhwm_kib=%lld\n", static_cast<long long>(statusKiB("VmRSS:")),
                static_cast<long long>(statusKiB("VmHWM:")));
    ::malloc_trim(0);
    std::printf("rss_trimmed_kib=%lld\n", static_cast<long long>(statusKiB("VmRSS:")));
    std::fflush(stdout);

    auto cpuSeconds = [] {
        rusage usage {};
        ::getrusage(RUSAGE_SELF, &usage);
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    const double cpuBefore = cpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idle));
    const double cpu = cpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    std::printf("idle_cpu_seconds=%.4f\nidle_wall_seconds=%.3f\n", cpu, wall);
    std::fflush(stdout);

    // This thread's own time: the looks at the database below are the benchmark's, not the worker's.
    auto ownThreadSeconds = [] {
        timespec now {};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    };
    // A change, then the wait until the worker has sent it, taken the server's echo in and gone
    // idle; the processor time of all of it but the waiting.
    const std::string files = base + "/sync/My Files";
    const auto cost = [&](const char* key, const std::function<void()>& change, const std::function<bool()>& done) {
        const double before = cpuSeconds();
        const double ownBefore = ownThreadSeconds();
        const auto start = std::chrono::steady_clock::now();
        change();
        const auto limit = start + std::chrono::minutes(5);
        while (std::chrono::steady_clock::now() < limit && !(done() && worker->getSyncStatus() == "Idle"))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!done()) {
            std::printf("error=%s not synced within 5 minutes\n", key);
            return false;
        }
        const double waiting = ownThreadSeconds() - ownBefore;
        std::printf("%s_cpu_seconds=%.4f\n%s_wait_cpu_seconds=%.4f\n%s_wall_seconds=%.3f\n", key,
                    cpuSeconds() - before - waiting, key, waiting, key,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        std::fflush(stdout);
        return true;
    };
    const auto recorded = [&](const std::string& rel) { return db->getFSSyncRecordFromLocalFullPath(rel) != nullptr; };
    const std::string edited = "My Files/Project 051/Quarterly folder 000/Meeting notes 00000.dat";
    const std::string editedText(777, 'e');
    const bool changesOk =
        cost("new_folder", [&] { ::mkdir((files + "/Project 050/New folder").c_str(), 0755); },
             [&] { return recorded("My Files/Project 050/New folder"); }) &&
        cost("edited_file", [&] { std::ofstream(base + "/sync/" + edited, std::ios::binary) << editedText; },
             [&] {
                 const auto record = db->getFSSyncRecordFromLocalFullPath(edited);
                 return record && record->size == static_cast<Poco::Int64>(editedText.size());
             }) &&
        cost("hundred_folders",
             [&] {
                 for (int i = 0; i < 100; ++i)
                     ::mkdir((files + "/Project 052/New folder " + std::to_string(i)).c_str(), 0755);
             },
             [&] {
                 for (int i = 0; i < 100; ++i)
                     if (!recorded("My Files/Project 052/New folder " + std::to_string(i)))
                         return false;
                 return true;
             });
    worker->shutdown();
    worker.reset();
    db->closeDB();
    return changesOk ? 0 : 1;
}

std::size_t countFilesBelow(const std::string& folder)
{
    std::size_t n = 0;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; it != end; it.increment(ec))
        if (it->is_regular_file(ec))
            ++n;
    return n;
}

// The account's first sync into base ("sync", "data", "syncclient.db" as the child finds them):
// false unless every file arrived.
bool firstSync(const std::string& base, const std::string& url, std::size_t files)
{
    BenchClient client(base, url, "alice", PASSWORD, "bench-track", {kThreads});
    for (int rounds = 0; rounds < 30 && countFilesBelow(client.syncPath + "/My Files") < files; ++rounds) {
        client.worker->setLoggedIn(true);
        client.worker->doSyncFromServer();
    }
    return countFilesBelow(client.syncPath + "/My Files") >= files;
}

// In the child process: the first sync, then its time and the process's peak resident memory.
int firstSyncChild(const std::string& base, const std::string& url, std::size_t files)
{
    Poco::Stopwatch watch;
    watch.start();
    const bool ok = firstSync(base, url, files);
    watch.stop();
    std::printf("first_sync_seconds=%.3f\nfirst_sync_hwm_kib=%lld\n", seconds(watch),
                static_cast<long long>(statusKiB("VmHWM:")));
    return ok ? 0 : 1;
}

void BM_TrackedFolderIdle(benchmark::State& state)
{
    // The server's account holds the corpus's files; the worker's records come from its own
    // first sync of them.
    Corpus& corpus = Corpus::get();
    BenchServer server("alice", PASSWORD, corpus.syncPath + "/My Files");
    TestSupport::TempDir dir;
    const std::string base = dir / "tracked";
    const std::size_t files = static_cast<std::size_t>(kTopFolders) * kSubFolders * kFilesPerFolder;
    std::fprintf(stderr, "First sync of %zu files for the tracked folder ...\n", files);
    // In a process of its own, which does nothing else: its peak is the first sync's.
    bool synced = false;
    {
        Poco::Pipe out;
        Poco::ProcessHandle child = Poco::Process::launch(
            besideThisProgram("bench_cycle"), {"--first-sync-child", base, server.url(), std::to_string(files)},
            nullptr, &out, nullptr);
        Poco::PipeInputStream lines(out);
        std::string line;
        while (std::getline(lines, line)) {
            const auto eq = line.find('=');
            if (eq != std::string::npos)
                figures().value["c." + line.substr(0, eq)] = std::atof(line.c_str() + eq + 1);
        }
        synced = child.wait() == 0;
    }
    if (!synced) {
        state.SkipWithError("the first sync of the tracked folder did not bring every file");
        return;
    }
    for (auto _ : state) {
        Poco::Pipe out;
        Poco::ProcessHandle child = Poco::Process::launch(
            besideThisProgram("bench_cycle"),
            {"--tracked-child", base, server.url(), std::to_string(idleSeconds)}, nullptr, &out, nullptr);
        Poco::PipeInputStream lines(out);
        std::string line;
        Poco::Stopwatch watch;
        watch.start();
        while (std::getline(lines, line)) {
            const auto eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            const std::string key = line.substr(0, eq);
            if (key == "error") {
                state.SkipWithError(line.c_str());
                child.wait();
                return;
            }
            figures().value["c." + key] = std::atof(line.c_str() + eq + 1);
        }
        child.wait();
        watch.stop();
        state.SetIterationTime(seconds(watch));
    }
}

BENCHMARK(BM_FirstUploadWorker)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstUploadCurl)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigFileCycleWorker)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigFileCurl)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrackedFolderIdle)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void report()
{
    auto& v = figures().value;
    auto has = [&](std::initializer_list<const char*> keys) {
        for (const char* key : keys)
            if (!v.count(key))
                return false;
        return true;
    };
    if (has({"a.worker.total", "a.curl.total"})) {
        const double n = smallFiles();
        std::printf("\n(a) first upload of %d files of %d bytes in %d folders, %d transfers at once\n", smallFiles(),
                    kFileBytes, kFolders, kThreads);
        std::printf("    worker: %.2f s in all (%.0f files/s) over %.0f cycles: %.0f scans %.2f s (each waits 5 s "
                    "before it reads the folder), upload steps %.2f s (%.0f files/s), echo rounds %.2f s\n",
                    v["a.worker.total"], n / v["a.worker.total"], v["a.worker.cycles"], v["a.worker.scans"],
                    v["a.worker.scan"], v["a.worker.upload"], n / v["a.worker.upload"], v["a.worker.echo"]);
        std::printf("    curl --parallel: %.2f s (%.0f files/s)\n", v["a.curl.total"], n / v["a.curl.total"]);
        std::printf("    ratio (target >= 0.50): whole cycle %.2f, without the scans' pauses %.2f, upload steps alone "
                    "%.2f\n",
                    v["a.curl.total"] / v["a.worker.total"],
                    v["a.curl.total"] / (v["a.worker.total"] - 5.0 * v["a.worker.scans"]),
                    v["a.curl.total"] / v["a.worker.upload"]);
    }
    if (has({"b.worker.upload", "b.curl.upload"})) {
        const double mib = static_cast<double>(bigBytes()) / (1024.0 * 1024.0);
        const double worker = v["b.worker.upload"] + v["b.worker.echo"] + v["b.worker.download"];
        const double curl = v["b.curl.upload"] + v["b.curl.download"];
        std::printf("\n(b) one file of %.0f MiB through the whole cycle\n", mib);
        std::printf("    worker: scan %.2f s, upload step %.2f s (%.0f MiB/s), echo %.2f s; second computer's round "
                    "(download and placement) %.2f s (%.0f MiB/s)\n",
                    v["b.worker.scan"], v["b.worker.upload"], mib / v["b.worker.upload"], v["b.worker.echo"],
                    v["b.worker.download"], mib / v["b.worker.download"]);
        std::printf("    curl: upload %.2f s (%.0f MiB/s), download %.2f s (%.0f MiB/s)\n", v["b.curl.upload"],
                    mib / v["b.curl.upload"], v["b.curl.download"], mib / v["b.curl.download"]);
        std::printf("    ratio (target >= 0.80): upload, echo and download %.2f; with the scan %.2f; upload alone "
                    "%.2f; download alone %.2f\n",
                    curl / worker, curl / (worker + v["b.worker.scan"]), v["b.curl.upload"] / v["b.worker.upload"],
                    v["b.curl.download"] / v["b.worker.download"]);
        std::printf("    peak resident memory growth: upload step %.0f KiB, download round %.0f KiB (target: flat)\n",
                    v["b.worker.upload.rss_growth_kib"], v["b.worker.download.rss_growth_kib"]);
    }
    if (has({"c.rss_kib", "c.idle_cpu_seconds"})) {
        std::printf("\n(c) worker tracking a synced folder of %d files, after its first round and scan\n",
                    kTopFolders * kSubFolders * kFilesPerFolder);
        std::printf("    its first sync of them, in a process of its own: %.1f s, peak resident memory %.1f MB "
                    "(target <= 200 MB)\n",
                    v["c.first_sync_seconds"], v["c.first_sync_hwm_kib"] / 1024.0);
        std::printf("    resident %.1f MB (target < 150 MB), peak %.1f MB (target <= 120 MB), after malloc_trim %.1f MB\n",
                    v["c.rss_kib"] / 1024.0, v["c.hwm_kib"] / 1024.0, v["c.rss_trimmed_kib"] / 1024.0);
        std::printf("(d) idle worker over %.1f s with nothing changing: %.3f s of processor time = %.3f%% of one core "
                    "(target < 1%%)\n",
                    v["c.idle_wall_seconds"], v["c.idle_cpu_seconds"],
                    100.0 * v["c.idle_cpu_seconds"] / v["c.idle_wall_seconds"]);
    }
    if (has({"c.new_folder_cpu_seconds", "c.edited_file_cpu_seconds", "c.hundred_folders_cpu_seconds"})) {
        std::printf("(e) processor time of a change in that folder until it is sent and recorded: one new folder "
                    "%.2f s (target <= 0.2 s, %.1f s in all), one edited file %.2f s (target <= 0.2 s, %.1f s in "
                    "all), 100 new folders %.2f s (target <= 1 s, %.1f s in all)\n",
                    v["c.new_folder_cpu_seconds"], v["c.new_folder_wall_seconds"], v["c.edited_file_cpu_seconds"],
                    v["c.edited_file_wall_seconds"], v["c.hundred_folders_cpu_seconds"],
                    v["c.hundred_folders_wall_seconds"]);
        std::printf("    left out, the benchmark's own waiting: %.3f s, %.3f s, %.3f s\n",
                    v["c.new_folder_wait_cpu_seconds"], v["c.edited_file_wait_cpu_seconds"],
                    v["c.hundred_folders_wait_cpu_seconds"]);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--tracked-child") == 0)
        return trackedChild(argv[2], argv[3], std::atoi(argv[4]));
    if (argc == 5 && std::strcmp(argv[1], "--first-sync-child") == 0)
        return firstSyncChild(argv[2], argv[3], static_cast<std::size_t>(std::atoll(argv[4])));
    idleSeconds = envInt("CYCLE_IDLE_SECONDS", 60);
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--idle-seconds=", 15) == 0)
            idleSeconds = std::atoi(argv[i] + 15);
        else
            args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    return runBenchmarkMain(count, args.data(), "cycle benchmark", report, [] {});
}
