/*
 * Corpus::get hands out one function-local instance, so the tree is built at most once per
 * process, whichever benchmark asks first. The constructor either reopens the database of a kept
 * folder, or writes every folder and file to disk while adding one record per entry to a
 * DataSyncStore, then saves that store under "/alice" in one call. The destructor closes the
 * database and deletes the whole base folder unless it is kept. The entry count and the database
 * stay valid until then.
 */
#pragma once

// A synced folder of 100,000 files in 10,000 folders ("My Files/Project 000/Quarterly folder
// 000/Meeting notes 00000.dat" and so on) for the account "alice", whose records already sit in a
// real "syncclient.db" just as the scan would find them. Built on first use, removed at exit.

#include <AttributeManager.h>
#include <DataSyncStore.h>
#include <FSSyncDB.h>
#include <FSSyncRecord.h>
#include <Util.h>

#include <Poco/File.h>
#include <Poco/TemporaryFile.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace BenchCorpus {

constexpr int kTopFolders = 100;
constexpr int kSubFolders = 100;    // per top folder: 10,000 folders
constexpr int kFilesPerFolder = 10; // 100,000 files

// The generated tree with its database; built on first use, removed at exit.
class Corpus {
public:
    static Corpus& get()
    {
        // This is initialised only on the first call, thread-safely under C++11, and destroyed at
        // program exit, which is when the tree is removed.
        static Corpus corpus;
        return corpus;
    }

    ~Corpus()
    {
        // The database is closed before the folder holding it is removed. A failed removal is
        // ignored, so exit goes on.
        db->closeDB();
        if (kept)
            return;
        try {
            Poco::File(base).remove(true);
        } catch (...) {
        }
    }

    std::string base;
    std::string syncPath;
    std::shared_ptr<Ombrix::Sync::FSSyncDB> db;
    std::size_t entries = 0; // files and folders below the sync folder
    bool kept = false;       // OMBRIX_BENCH_CORPUS names a folder that is kept (and reused) between runs

private:
    static std::string chooseBase()
    {
        const char* keep = std::getenv("OMBRIX_BENCH_CORPUS");
        return keep && *keep ? std::string(keep) : Poco::TemporaryFile::tempName();
    }

    Corpus() : base(chooseBase()), syncPath(base + "/sync")
    {
        // kept repeats chooseBase's test, so a kept corpus is exactly one whose base came from the
        // variable.
        const char* keep = std::getenv("OMBRIX_BENCH_CORPUS");
        kept = keep && *keep;
        // A kept folder is reused only when its database exists; the files under sync are not
        // checked. entries is computed rather than counted: 100 × (100 × (10 + 1) + 1) + 1 =
        // 110,101, the same figure the generating loops reach.
        if (kept && Poco::File(base + "/syncclient.db").exists()) {
            db = std::make_shared<Ombrix::Sync::FSSyncDB>();
            db->openDB(base + "/syncclient.db", "");
            entries = static_cast<std::size_t>(kTopFolders) * (kSubFolders * (kFilesPerFolder + 1) + 1) + 1;
            std::cerr << "Reusing the tree under " << base << std::endl;
            return;
        }
        std::cerr << "Generating " << kTopFolders * kSubFolders * kFilesPerFolder << " files in "
                  << kTopFolders * kSubFolders << " folders under " << base << " ..." << std::endl;
        Poco::File(syncPath + "/My Files").createDirectories();
        db = std::make_shared<Ombrix::Sync::FSSyncDB>();
        db->openDB(base + "/syncclient.db", "");
        db->setStatusSet("/alice", "");

        Ombrix::DataSync::DataSyncStore store;
        auto addRecord = [&](int type, const std::string& rel, const std::string& name, Poco::Int64 size,
                             Poco::Int64 modified, const std::string& modText) {
            // The parent is the relative path up to its last slash. "My Files" has no slash, so
            // its parent is empty.
            const auto slash = rel.rfind('/');
            const std::string parent = slash == std::string::npos ? std::string() : rel.substr(0, slash);
            // Maps a local relative path to the server's: "My Files/Project 000" gives
            // "/alice/Project 000", and "My Files" itself gives "/alice".
            auto remote = [](const std::string& local) {
                return "/alice" + local.substr(std::string("My Files").size());
            };
            auto record = std::make_shared<Ombrix::Sync::FSSyncRecord>(Ombrix::Util::createUUIDFromString(rel), type, name,
                                                         parent.empty() ? std::string() : remote(parent), remote(rel),
                                                         size, modified, "", "", "server", "/alice", parent, rel);
            record->fileModTime = modText;
            store.addNewRecord(record);
        };
        addRecord(0, "My Files", "My Files", 0, 0, "");

        // One buffer is long enough for the largest file, since sizes run from 100 to 299 bytes.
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
                    // For example, t = 5, s = 7, f = 3 gives 100 + 15 = 115 bytes.
                    const std::size_t size = 100 + static_cast<std::size_t>((t + s + f) % 200);
                    // A failed open or a short write aborts the process rather than leave files
                    // that the records do not match.
                    if (fd < 0 || ::write(fd, payload.data(), size) != static_cast<ssize_t>(size))
                        std::abort();
                    ::close(fd);
                    struct stat st {};
                    ::stat(filePath.c_str(), &st);
                    // The record's time comes from the file's own stat modification time, in
                    // microseconds, so the seeded record carries the time the file on disk has.
                    const Poco::Timestamp mtime(static_cast<Poco::Timestamp::TimeVal>(st.st_mtim.tv_sec) * 1000000 +
                                                st.st_mtim.tv_nsec / 1000);
                    addRecord(1, subRel + "/" + name, name, static_cast<Poco::Int64>(size), mtime.utcTime(),
                              Ombrix::Sync::AttributeManager::getUTCTimeStrFromUTCTimestamp(mtime.utcTime()));
                    ++entries;
                }
            }
            addRecord(0, topRel, top, 0, 0, "");
            ++entries;
        }
        ++entries; // My Files
        int count = 0;
        // Every record reaches the database in this single save, and a failure aborts.
        if (!db->saveDataStore("/alice", store, count))
            std::abort();
        std::cerr << "Seeded " << count << " records." << std::endl;
    }
};

} // namespace BenchCorpus

using BenchCorpus::Corpus;
using BenchCorpus::kFilesPerFolder;
using BenchCorpus::kSubFolders;
using BenchCorpus::kTopFolders;
