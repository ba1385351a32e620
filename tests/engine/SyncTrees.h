#pragma once

#include <FakeServerState.h>
#include <NameNormalizer.h>
#include <TempDir.h>

#include <Poco/File.h>

#include <gtest/gtest.h>
#include <cstdio>

#include <dirent.h>
#include <atomic>
#include <ctime>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <utime.h>

namespace EngineTest {

// The two sides of a sync as a user sees them: files by path relative to a root, with their
// bytes. The vocabulary that the scenario fixtures share.
using Files = std::map<std::string, std::string>;

// `files` with `more` added (a path in both takes the content of `more`).
inline Files plus(Files files, const Files& more)
{
    for (const auto& [path, content] : more)
        files[path] = content;
    return files;
}

// The files by size and a hash of their bytes: for comparing large files with a readable message.
inline std::map<std::string, std::string> fingerprints(const Files& files)
{
    std::map<std::string, std::string> prints;
    for (const auto& [path, content] : files)
        prints[path] = std::to_string(content.size()) + " bytes, hash " + std::to_string(std::hash<std::string>()(content));
    return prints;
}

// Calls `visit(relative path, is a folder)` for everything below `root` (links as what they are
// not: neither followed nor counted as folders).
inline void walkBelow(const std::string& root, const std::function<void(const std::string&, bool)>& visit)
{
    std::function<void(const std::string&)> walk = [&](const std::string& rel) {
        const std::string at = rel.empty() ? root : root + "/" + rel;
        DIR* dir = ::opendir(at.c_str());
        if (!dir)
            return;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string child = rel.empty() ? name : rel + "/" + name;
            struct stat st {};
            const bool folder = ::lstat((root + "/" + child).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            visit(child, folder);
            if (folder)
                walk(child);
        }
        ::closedir(dir);
    };
    walk("");
}

// Every file below `root` (relative path -> content); conflict copies and hidden files included.
inline Files filesBelow(const std::string& root)
{
    Files files;
    walkBelow(root, [&](const std::string& rel, bool folder) {
        if (!folder)
            files[rel] = TestSupport::readFile(root + "/" + rel);
    });
    return files;
}

// Every folder below `root`, by relative path.
inline std::set<std::string> foldersBelow(const std::string& root)
{
    std::set<std::string> folders;
    walkBelow(root, [&](const std::string& rel, bool folder) {
        if (folder)
            folders.insert(rel);
    });
    return folders;
}

// Writes the file as a user's edit: its time a while after anything a sync wrote, and later than
// the edit before it, so that even an edit of the same size in the same second counts as one.
inline void writeAsUserEdit(const std::string& path, const std::string& content)
{
    static std::atomic<long> later{0};
    TestSupport::writeFile(path, content);
    struct utimbuf times {};
    times.actime = times.modtime = ::time(nullptr) + 1000 + later++;
    ::utime(path.c_str(), &times);
}

// The conflict copies of `rel` among `files`: the same folder, the base name followed by
// "(Conflict_".
inline Files conflictCopiesIn(const Files& files, const std::string& rel)
{
    const auto slash = rel.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : rel.substr(0, slash + 1);
    const std::string file = rel.substr(folder.size());
    const std::string base = file.substr(0, file.rfind('.'));
    Files copies;
    for (const auto& [path, content] : files) {
        if (path.compare(0, folder.size(), folder) == 0 && path.find('/', folder.size()) == std::string::npos &&
            path.compare(folder.size(), base.size() + 10, base + "(Conflict_") == 0)
            copies[path] = content;
    }
    return copies;
}

// The files with every conflict copy's device and time taken out ("a(Conflict_laptop_2026-...).txt"
// becomes "a(Conflict).txt"), so that a test can state them. Two copies of one file that differ
// only there keep both contents under one name, joined by "|".
inline Files withPlainConflictNames(const Files& files)
{
    static const std::regex stamp(R"(\(Conflict_[^)]*\))");
    Files plain;
    for (const auto& [path, content] : files) {
        const std::string name = std::regex_replace(path, stamp, "(Conflict)");
        auto [it, fresh] = plain.emplace(name, content);
        if (!fresh)
            it->second += "|" + content;
    }
    return plain;
}

// The files with their paths in Unicode normal form C (the form the sync records keep).
inline Files withNfcNames(const Files& files)
{
    Files nfc;
    for (const auto& [path, content] : files)
        nfc[Ombrix::Sync::NameNormalizer::toNFCOrSame(path)] = content;
    return nfc;
}

// Calls `visit(relative path, node)` for everything below a server folder of an account.
inline void walkServerBelow(FakeServerState& state, const std::string& account, const std::string& folder,
                            const std::function<void(const std::string&, const FakeFileNode&)>& visit)
{
    std::function<void(const std::string&)> walk = [&](const std::string& rel) {
        const std::string at = rel.empty() ? folder : folder + "/" + rel;
        for (const std::string& name : state.childNames(account, at)) {
            const std::string child = rel.empty() ? name : rel + "/" + name;
            const auto node = state.node(account, folder + "/" + child);
            if (!node)
                continue;
            visit(child, *node);
            if (node->isFolder)
                walk(child);
        }
    };
    walk("");
}

inline Files serverFilesBelow(FakeServerState& state, const std::string& account, const std::string& folder)
{
    Files files;
    walkServerBelow(state, account, folder, [&](const std::string& rel, const FakeFileNode& node) {
        if (!node.isFolder)
            files[rel] = node.content.str();
    });
    return files;
}

inline std::set<std::string> serverFoldersBelow(FakeServerState& state, const std::string& account,
                                                const std::string& folder)
{
    std::set<std::string> folders;
    walkServerBelow(state, account, folder, [&](const std::string& rel, const FakeFileNode& node) {
        if (node.isFolder)
            folders.insert(rel);
    });
    return folders;
}

// One side of a sync in the words a scenario uses: the local folder a user sees ("My Files" of a
// sync folder) or the account's folder on the server as another device or the web changes it.
// Paths are relative to that folder ("A/a1").
class LocalTree {
public:
    explicit LocalTree(std::string root) : root_(std::move(root)) {}
    std::string at(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }
    void put(const std::string& rel, const std::string& content) const { writeAsUserEdit(at(rel), content); }
    void makeFolder(const std::string& rel) const { Poco::File(at(rel)).createDirectories(); }
    void remove(const std::string& rel) const { Poco::File(at(rel)).remove(true); }
    void move(const std::string& from, const std::string& to) const
    {
        Poco::File(Poco::Path(at(to)).parent()).createDirectories();
        ASSERT_EQ(::rename(at(from).c_str(), at(to).c_str()), 0) << from << " -> " << to;
    }
    std::string read(const std::string& rel) const { return TestSupport::readFile(at(rel)); }
    bool exists(const std::string& rel) const
    {
        struct stat st {};
        return ::lstat(at(rel).c_str(), &st) == 0;
    }
    Files files() const { return filesBelow(root_); }
    std::set<std::string> folders() const { return foldersBelow(root_); }

private:
    std::string root_;
};

class ServerTree {
public:
    ServerTree(FakeServerState& state, std::string account, std::string folder)
        : state_(state), account_(std::move(account)), folder_(std::move(folder))
    {
    }
    std::string at(const std::string& rel) const { return rel.empty() ? folder_ : folder_ + "/" + rel; }
    void put(const std::string& rel, const std::string& content) const { state_.putFile(account_, at(rel), content); }
    void makeFolder(const std::string& rel) const { state_.makeFolder(account_, at(rel)); }
    void remove(const std::string& rel) const { ASSERT_TRUE(state_.removeItem(account_, at(rel))) << rel; }
    void move(const std::string& from, const std::string& to) const
    {
        ASSERT_TRUE(state_.moveItem(account_, at(from), at(to))) << from << " -> " << to;
    }
    std::string read(const std::string& rel) const { return state_.fileContent(account_, at(rel)); }
    bool exists(const std::string& rel) const { return state_.exists(account_, at(rel)); }
    Files files() const { return serverFilesBelow(state_, account_, folder_); }
    std::set<std::string> folders() const { return serverFoldersBelow(state_, account_, folder_); }

private:
    FakeServerState& state_;
    std::string account_;
    std::string folder_;
};

} // namespace EngineTest
