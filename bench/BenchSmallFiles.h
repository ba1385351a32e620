#pragma once

// The many small files of the first-sync benchmarks, one layout for both directions: files of
// 4 KiB spread over 100 folders ("folder-7/file-107.bin") in the account "bench", synced with a
// pool of 5 transfers, the client's own default (and curl, the peer, with as many at once).

#include <Poco/File.h>

#include <fstream>
#include <string>

namespace BenchSmallFiles {

inline const std::string ACCOUNT = "bench";
inline const std::string PASSWORD = "bench-pw";
constexpr int kFolders = 100;
constexpr int kFileBytes = 4096;
constexpr int kThreads = 5;

inline std::string folderName(int i, int folders = kFolders) { return "folder-" + std::to_string(i % folders); }
inline std::string fileName(int i) { return "file-" + std::to_string(i) + ".bin"; }

// Writes `count` of them below `root`, spread over `folders` folders.
inline void write(const std::string& root, int count, int folders = kFolders)
{
    const std::string block(kFileBytes, 'x');
    for (int i = 0; i < count; ++i) {
        Poco::File(root + "/" + folderName(i, folders)).createDirectories();
        std::ofstream(root + "/" + folderName(i, folders) + "/" + fileName(i), std::ios::binary) << block;
    }
}

} // namespace BenchSmallFiles
