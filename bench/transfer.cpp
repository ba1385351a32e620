// Transfer throughput: a large file (1 GiB unless TRANSFER_BENCH_MIB says otherwise) uploaded
// (whole and in 10 MiB chunks) and downloaded through the connector, next to curl sending the
// same requests to the same server. The server is the standalone fake server on loopback (an
// in-process one when the program is not found beside this one; FAKESERVER_APP names it). Prints
// both rates, their ratio and how far this process's resident memory rose during each transfer.

#include "BenchMain.h"
#include "BenchMemory.h"
#include "BenchRandomFile.h"
#include "BenchServer.h"
#include "FakeCloudServer.h"
#include "OmbrixConstants.h"
#include "TempDir.h"
#include "ombrixcbfs_Network.h"

#include <Poco/Event.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/Stopwatch.h>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The account the fake server is created with; both the connector and curl log in with it.
const std::string ACCOUNT = "bench";
const std::string PASSWORD = "bench-pw";
// Server folder for uploads and downloads; the curl URLs spell the same path as %2Fbench, so the
// two must change together.
const std::string FOLDER = "/bench";
// Chunk size in bytes from a count of MiB, 10 by default; TRANSFER_BENCH_CHUNK_MIB=4 gives
// 4,194,304.
std::int64_t chunkBytes()
{
    const char* mib = std::getenv("TRANSFER_BENCH_CHUNK_MIB");
    return (mib ? std::atoll(mib) : 10) * 1024 * 1024;
}

// File size in bytes from a count of MiB; the default of 1024 gives 1,073,741,824.
std::int64_t fileBytes()
{
    const char* mib = std::getenv("TRANSFER_BENCH_MIB");
    return (mib ? std::atoll(mib) : 1024) * 1024 * 1024;
}

// --- the server --------------------------------------------------------------------------------

// --- shared state of the run -------------------------------------------------------------------

struct Run {
    std::unique_ptr<BenchServer> server;
    std::unique_ptr<TestSupport::TempDir> dir;
    std::unique_ptr<Ombrix::OmbrixConnector> connector;
    std::string source;
    std::string cookieJar;
    // Size of the source file, used both for the rates and for checking download sizes.
    std::int64_t bytes = 0;
    std::map<std::string, double> rate;          // MiB/s by measure
    std::map<std::string, std::int64_t> rssGrowth; // KiB by measure
};

// A function-local static, so every benchmark shares one server, connector and source file for the
// whole run.
Run& run()
{
    static Run r;
    return r;
}

// Builds everything on the first call and returns at once after that, because the server is then
// set; the server comes first since the connector's URL is taken from it.
void setUp()
{
    Run& r = run();
    if (r.server)
        return;
    r.bytes = fileBytes();
    r.server = std::make_unique<BenchServer>(ACCOUNT, PASSWORD);
    r.dir = std::make_unique<TestSupport::TempDir>();
    r.source = *r.dir / "source.bin";
    // The upload source lives in the temp folder and is removed with it at exit.
    writeRandomFile(r.source, r.bytes);
    RecordMap settings = makeRecordMap();
    (*settings)[Ombrix::URL_KEY] = r.server->url();
    (*settings)[Ombrix::PROFILE_KEY] = ACCOUNT;
    (*settings)[Ombrix::LOGINMODE_KEY] = "0";
    (*settings)[Ombrix::PASSWORD_KEY] = PASSWORD;
    (*settings)[Ombrix::RMC_CLIENT_ID] = "bench-client";
    r.connector = std::make_unique<Ombrix::OmbrixConnector>(RecordList{settings}, true, "Didar Edaz");
    // A failed login throws, so no benchmark measures anything against a server it cannot use.
    if (!r.connector->Authenticate(false))
        throw std::runtime_error("cannot log in to " + r.server->url());
    // Only the path is set here; curlLogin fills the jar.
    r.cookieJar = *r.dir / "cookies.txt";
}

// The downloads fetch the file the uploads sent; run alone, they send it first.
void ensureOnServer()
{
    Run& r = run();
    // When an upload benchmark has already run, the file is there and no extra upload happens
    // before a download.
    if (r.connector->remoteFileExists(FOLDER + "/source.bin"))
        return;
    std::string error;
    if (!r.connector->uploadFile(FOLDER, r.source, error, "explorer", -1))
        throw std::runtime_error("cannot put the file on the server: " + error);
}

// Leaves missing files alone, so cleanup after a failed transfer does not throw.
void removeIfThere(const std::string& path)
{
    Poco::File file(path);
    if (file.exists())
        file.remove();
}

// Runs curl from the search path and returns its exit code; with -f an HTTP error status also
// gives a non-zero code, so callers treat 0 as success.
int runCurl(const std::vector<std::string>& args)
{
    Poco::ProcessHandle curl = Poco::Process::launch("curl", args);
    return curl.wait();
}

// Posts the credentials once and stores the session cookie in the jar; each curl benchmark calls
// this before measure, so the login falls outside the timed part.
void curlLogin()
{
    Run& r = run();
    if (runCurl({"-s", "-o", "/dev/null", "-c", r.cookieJar, "--data",
                 "userid=" + ACCOUNT + "&password=" + PASSWORD, r.server->url() + "/core/loginguest"}) != 0)
        throw std::runtime_error("curl cannot log in");
}

std::int64_t sizeOf(const std::string& path) { return static_cast<std::int64_t>(Poco::File(path).getSize()); }

// Times only the transfer itself, because the stopwatch runs inside the lambda that peakGrowthKiB
// tracks. On failure the benchmark is skipped and no rate is stored, so printRatio leaves that
// pair out.
void measure(benchmark::State& state, const std::string& name, const std::function<bool()>& transfer)
{
    Run& r = run();
    for (auto _ : state) {
        bool ok = false;
        Poco::Stopwatch watch;
        const std::int64_t growth = peakGrowthKiB([&] {
            watch.start();
            ok = transfer();
            watch.stop();
        });
        if (!ok) {
            state.SkipWithError((name + " failed").c_str());
            return;
        }
        const double seconds = static_cast<double>(watch.elapsed()) / 1e6;
        state.SetIterationTime(seconds);
        // Rate in MiB/s: 1 GiB moved in 8 s gives 1024 / 8 = 128.
        r.rate[name] = static_cast<double>(r.bytes) / (1024.0 * 1024.0) / seconds;
        r.rssGrowth[name] = growth;
    }
    state.SetBytesProcessed(state.iterations() * r.bytes);
    // Reports the growth from the last iteration only; with Iterations(1) that is the one
    // transfer.
    state.counters["rss_growth_KiB"] = static_cast<double>(r.rssGrowth[name]);
}

// --- the measures ------------------------------------------------------------------------------

void BM_UploadConnector(benchmark::State& state)
{
    setUp();
    measure(state, "upload connector", [] {
        std::string error;
        const bool ok = run().connector->uploadFile(FOLDER, run().source, error, "explorer", -1);
        if (!ok)
            std::cerr << "upload: " << error << "\n";
        return ok;
    });
}

void BM_UploadCurl(benchmark::State& state)
{
    setUp();
    curlLogin();
    // overwrite=1 lets repeated runs send source.bin to the same place again.
    const std::string target = run().server->url() +
                               "/upload?appname=explorer&path=%2Fbench&expandzip=0"
                               "&date=2024-01-01%2000%3A00%3A00&overwrite=1";
    measure(state, "upload curl", [&] {
        // The empty Expect header stops curl from waiting for a 100 Continue reply before it sends
        // a large body.
        return runCurl({"-s", "-f", "-o", "/dev/null", "-b", run().cookieJar, "-H", "Expect:", "-F",
                        "filedata=@" + run().source + ";filename=source.bin;type=application/octet-stream",
                        target}) == 0;
    });
}

void BM_ChunkedUploadConnector(benchmark::State& state)
{
    setUp();
    // This event is never set, so the chunked upload always runs to the end.
    Poco::Event cancel(Poco::Event::EVENT_AUTORESET);
    measure(state, "chunked upload connector", [&] {
        std::string error;
        const bool ok =
            run().connector->chunkedUploadFile(FOLDER, run().source, error, cancel, "explorer", chunkBytes(), "");
        if (!ok)
            std::cerr << "chunked upload: " << error << "\n";
        return ok;
    });
}

// curl sends the same chunk requests, one after the other over one connection (`--next`), each
// from a file holding that chunk (cut beforehand, outside the measured time).
void BM_ChunkedUploadCurl(benchmark::State& state)
{
    setUp();
    curlLogin();
    Run& r = run();
    const std::int64_t chunk = chunkBytes();
    std::vector<std::string> args;
    {
        std::ifstream in(r.source, std::ios::binary);
        std::vector<char> buffer(static_cast<std::size_t>(chunk));
        // With a 25 MiB file and 10 MiB chunks, the offsets are 0, 10 and 20 MiB and the lengths
        // are 10, 10 and 5 MiB.
        for (std::int64_t offset = 0; offset < r.bytes; offset += chunk) {
            const std::int64_t length = std::min(chunk, r.bytes - offset);
            const std::string piece = *r.dir / ("chunk-" + std::to_string(offset));
            in.read(buffer.data(), static_cast<std::streamsize>(length));
            std::ofstream(piece, std::ios::binary).write(buffer.data(), static_cast<std::streamsize>(length));
            // --next starts a new request with its own options, so every chunk repeats the full
            // argument set.
            if (!args.empty())
                args.push_back("--next");
            // Only the last chunk sends complete=1; in the example above that is the one at 20
            // MiB.
            const bool last = offset + length == r.bytes;
            for (const std::string& a :
                 {std::string("-s"), std::string("-f"), std::string("-o"), std::string("/dev/null"), std::string("-b"),
                  r.cookieJar, std::string("-H"), std::string("Expect:"), std::string("-F"),
                  "filedata=@" + piece + ";filename=source.bin;type=application/octet-stream",
                  r.server->url() + "/upload?appname=explorer&path=%2Fbench&expandzip=0&offset=" +
                      std::to_string(offset) + "&complete=" + (last ? "1" : "0") +
                      "&date=2024-01-01%2000%3A00%3A00&overwrite=1"})
                args.push_back(a);
        }
    }
    // One curl process sends every chunk, and it is timed as a whole.
    measure(state, "chunked upload curl", [&] { return runCurl(args) == 0; });
    // The chunk files are cut again from the same offsets and removed, to free the disk space.
    for (std::int64_t offset = 0; offset < r.bytes; offset += chunk)
        removeIfThere(*r.dir / ("chunk-" + std::to_string(offset)));
}

void BM_DownloadConnector(benchmark::State& state)
{
    setUp();
    ensureOnServer();
    const std::string target = *run().dir / "down-connector.bin";
    measure(state, "download connector", [&] {
        std::string error;
        // The size check keeps a short file from counting as a success.
        const bool ok =
            run().connector->downloadFile(FOLDER, "source.bin", target, error, "explorer", -1, -1) &&
            sizeOf(target) == run().bytes;
        if (!ok)
            std::cerr << "download: " << error << "\n";
        return ok;
    });
    removeIfThere(target);
}

void BM_DownloadCurl(benchmark::State& state)
{
    setUp();
    ensureOnServer();
    curlLogin();
    const std::string target = *run().dir / "down-curl.bin";
    const std::string url =
        run().server->url() + "/core/downloadfile?filepath=%2Fbench&filename=source.bin&app=explorer&redirect=1";
    measure(state, "download curl", [&] {
        return runCurl({"-s", "-f", "-b", run().cookieJar, "-o", target, url}) == 0 && sizeOf(target) == run().bytes;
    });
    removeIfThere(target);
}

// One iteration each, and manual time, so only the transfer counts. The downloads are registered
// after the uploads, and ensureOnServer covers the case where they run alone.
BENCHMARK(BM_UploadConnector)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadCurl)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChunkedUploadConnector)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChunkedUploadCurl)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadConnector)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadCurl)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The ratio is connector over curl, so above 1 means the connector is faster; 200 against 250
// MiB/s gives 0.80. Nothing is printed unless both rates exist.
void printRatio(const std::string& label, const std::string& ours, const std::string& theirs)
{
    Run& r = run();
    if (!r.rate.count(ours) || !r.rate.count(theirs))
        return;
    std::printf("%-26s connector %8.1f MiB/s   curl %8.1f MiB/s   ratio %.2f   connector RSS growth %lld KiB\n",
                label.c_str(), r.rate[ours], r.rate[theirs], r.rate[ours] / r.rate[theirs],
                static_cast<long long>(r.rssGrowth[ours]));
}

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarkMain(
        argc, argv, "transfer benchmark",
        [] {
            Run& r = run();
            if (r.server) {
                // Shifting right by 20 gives whole MiB: 1,073,741,824 >> 20 is 1024.
                std::printf("\nServer: %s at %s, file of %lld MiB\n", r.server->where().c_str(), r.server->url().c_str(),
                            static_cast<long long>(r.bytes >> 20));
                printRatio("upload", "upload connector", "upload curl");
                printRatio("chunked upload", "chunked upload connector", "chunked upload curl");
                // Sets the chunked connector upload against curl's single-request upload.
                printRatio("chunked against whole", "chunked upload connector", "upload curl");
                printRatio("download", "download connector", "download curl");
            }
        },
        [] {
            // The connector and the server go before the temp folder with the files.
            Run& r = run();
            r.connector.reset();
            r.server.reset();
            r.dir.reset();
        });
}
