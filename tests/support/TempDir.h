/*
 * Gives tests a throwaway folder plus whole-file write, read and listing helpers. TempDir creates
 * a fresh directory at a temporary name and deletes it recursively at scope exit, swallowing any
 * error so its destructor never throws.
 */
#pragma once

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace TestSupport {

// A fresh folder under the system temp folder, removed with everything in it at scope exit.
class TempDir {
public:
    TempDir() : path_(Poco::TemporaryFile::tempName())
    {
        Poco::File(path_).createDirectories();
    }
    ~TempDir()
    {
        try {
            Poco::File(path_).remove(true);
        } catch (...) {
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // Plain string joining with no normalising: dir / "a/b" gives path() + "/a/b".
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

inline void writeFile(const std::string& path, const std::string& content)
{
    // Missing parent folders are created first, so nested paths can be written directly.
    Poco::File(Poco::Path(path).parent()).createDirectories();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened reads as an empty string.
    s << in.rdbuf();
    return s.str();
}

// The names in a folder, sorted.
inline std::vector<std::string> listFolder(const std::string& path)
{
    std::vector<std::string> names;
    // Throws when the folder is missing; sorting makes the result independent of the filesystem's
    // listing order.
    for (const auto& entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace TestSupport
