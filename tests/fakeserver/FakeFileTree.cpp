/*
 * Keeps one account's folders and files in a map ordered by normalized full path, so a folder and
 * everything below it sit in one contiguous key range that prefix scans walk. Every creation,
 * update, move or copy calls stamp, which takes the next value of m_seq, and every removal or move
 * leaves a Deletion record that also takes one. changesUnder, lastChangeUnder, changedSince and
 * deletedSince compare those counter values against a caller's last seen value. The current Editor
 * is written into each node and deletion at the moment it is stamped, so setEditor must come
 * before the changes it should be credited with.
 */
#include "FakeFileTree.h"

#include <Poco/UUIDGenerator.h>

#include <algorithm>
#include <set>
#include <stdexcept>

namespace {
// A fresh random UUID as text, so each created folder, file or copy gets an id of its own.
std::string newUuid() { return Poco::UUIDGenerator::defaultGenerator().createRandom().toString(); }

// True only for strict descendants. Example: "/a/b" is under "/a", but "/ab" is not, because the
// character after the prefix must be '/', and "/a" is not under itself.
bool isUnder(const std::string& path, const std::string& folder)
{
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}
} // namespace

// Collapses repeated slashes, adds a leading slash and strips trailing ones. Examples: "docs//a/"
// gives "/docs/a", and "", "/" and "///" all give "/".
std::string FakeFileTree::normalize(const std::string& path)
{
    std::string result;
    for (char c : path) {
        if (c == '/' && !result.empty() && result.back() == '/')
            continue;
        result += c;
    }
    if (result.empty() || result.front() != '/')
        result.insert(result.begin(), '/');
    while (result.size() > 1 && result.back() == '/')
        result.pop_back();
    return result;
}

// The slash at index 0 means a top-level item. Examples: "/a" gives "/", and "/a/b" gives "/a".
std::string FakeFileTree::parentOf(const std::string& path)
{
    const std::string p = normalize(path);
    const auto slash = p.rfind('/');
    return slash == 0 ? std::string("/") : p.substr(0, slash);
}

// Everything after the last slash, so "/a/b.txt" gives "b.txt" and "/" gives an empty name.
std::string FakeFileTree::nameOf(const std::string& path)
{
    const std::string p = normalize(path);
    return p.substr(p.rfind('/') + 1);
}

// Parents are created by recursion before the node itself. So makeFolder("/a/b") on an empty tree
// stamps "/a" first and "/a/b" one counter value later. An existing folder keeps its stamp and
// uuid.
FakeFileNode& FakeFileTree::makeFolder(const std::string& path)
{
    const std::string p = normalize(path);
    if (p == "/")
        throw std::invalid_argument("the root is not a folder of the tree");
    auto it = m_nodes.find(p);
    if (it != m_nodes.end()) {
        if (!it->second.isFolder)
            throw std::invalid_argument("a file is in the way: " + p);
        return it->second;
    }
    const std::string parent = parentOf(p);
    if (parent != "/")
        makeFolder(parent);
    FakeFileNode node;
    node.path = p;
    node.name = nameOf(p);
    node.isFolder = true;
    node.uuid = newUuid();
    // Marks the folder as created, which records its creation counter and peer.
    stamp(node, true);
    return m_nodes.emplace(p, std::move(node)).first->second;
}

// Parent folders are made first, so a file standing where a parent should be throws there before
// the file is touched.
FakeFileNode& FakeFileTree::putFile(const std::string& path, FakeContent content, Poco::Timestamp modified)
{
    const std::string p = normalize(path);
    const std::string parent = parentOf(p);
    if (parent != "/")
        makeFolder(parent);
    auto it = m_nodes.find(p);
    if (it != m_nodes.end()) {
        FakeFileNode& node = it->second;
        if (node.isFolder)
            throw std::invalid_argument("a folder is in the way: " + p);
        // Stores the old version number, content and time as history before replacing them. The
        // next version number is one higher, and the uuid stays the same.
        node.versions.push_back(FakeFileNode::Version{node.version, node.content, node.modified});
        node.version += 1;
        node.content = std::move(content);
        node.modified = modified;
        stamp(node, false);
        return node;
    }
    FakeFileNode node;
    node.path = p;
    node.name = nameOf(p);
    node.content = std::move(content);
    node.modified = modified;
    node.uuid = newUuid();
    stamp(node, true);
    return m_nodes.emplace(p, std::move(node)).first->second;
}

FakeFileNode* FakeFileTree::find(const std::string& path)
{
    auto it = m_nodes.find(normalize(path));
    return it == m_nodes.end() ? nullptr : &it->second;
}

const FakeFileNode* FakeFileTree::find(const std::string& path) const
{
    auto it = m_nodes.find(normalize(path));
    return it == m_nodes.end() ? nullptr : &it->second;
}

// Keys starting with the prefix form one run from lower_bound in the ordered map. A key is a
// direct child when no further '/' follows the prefix. For "/" the run is the whole map.
std::vector<const FakeFileNode*> FakeFileTree::children(const std::string& folder) const
{
    const std::string p = normalize(folder);
    const std::string prefix = p == "/" ? "/" : p + "/";
    std::vector<const FakeFileNode*> result;
    for (auto it = m_nodes.lower_bound(prefix); it != m_nodes.end(); ++it) {
        if (it->first.compare(0, prefix.size(), prefix) != 0)
            break;
        if (it->first.find('/', prefix.size()) == std::string::npos)
            result.push_back(&it->second);
    }
    return result;
}

// Scans every key. For each node removed, the item and each descendant, in key order, it records
// one deletion, and each record takes its own counter value. False only when the exact path has no
// node.
bool FakeFileTree::remove(const std::string& path)
{
    const std::string p = normalize(path);
    if (m_nodes.find(p) == m_nodes.end())
        return false;
    for (auto it = m_nodes.begin(); it != m_nodes.end();) {
        if (it->first == p || isUnder(it->first, p)) {
            m_deletions.push_back(deletionOf(it->second));
            it = m_nodes.erase(it);
        } else {
            ++it;
        }
    }
    return true;
}

// Gives the node a new change counter and the current editor without creating anything, so delta
// queries see it again.
bool FakeFileTree::restamp(const std::string& path)
{
    auto it = m_nodes.find(normalize(path));
    if (it == m_nodes.end())
        return false;
    stamp(it->second, false);
    return true;
}

// Refuses a missing source, an existing target, and a move of a folder into itself, as in "/a" to
// "/a/b". The direct parent is checked before makeFolder so that a file in that place gives false
// instead of the exception.
bool FakeFileTree::move(const std::string& from, const std::string& to)
{
    const std::string src = normalize(from);
    const std::string dst = normalize(to);
    if (m_nodes.find(src) == m_nodes.end() || m_nodes.find(dst) != m_nodes.end() || isUnder(dst, src))
        return false;
    const std::string dstParent = parentOf(dst);
    if (dstParent != "/") {
        const FakeFileNode* parent = find(dstParent);
        if (parent && !parent->isFolder)
            return false;
        makeFolder(dstParent);
    }
    // Nodes are taken out under their old keys, recording a deletion for each, and put back only
    // after the walk. So all deletions of one move take lower counter values than the re-stamped
    // nodes. Uuids are kept, which lets changesUnder hide deletions of items that moved within the
    // folder.
    std::vector<FakeFileNode> moved;
    for (auto it = m_nodes.begin(); it != m_nodes.end();) {
        if (it->first == src || isUnder(it->first, src)) {
            FakeFileNode node = std::move(it->second);
            m_deletions.push_back(deletionOf(node));
            node.path = dst + node.path.substr(src.size());
            node.name = nameOf(node.path);
            moved.push_back(std::move(node));
            it = m_nodes.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& node : moved) {
        stamp(node, false);
        const std::string key = node.path;
        m_nodes.emplace(key, std::move(node));
    }
    return true;
}

// The target is toFolder plus the source's name, so copying "/a/x" into "/b" makes "/b/x". Unlike
// move, the target folder must already exist, except the root.
bool FakeFileTree::copy(const std::string& from, const std::string& toFolder)
{
    const std::string src = normalize(from);
    const std::string folder = normalize(toFolder);
    const std::string dst = (folder == "/" ? std::string() : folder) + "/" + nameOf(src);
    if (m_nodes.find(src) == m_nodes.end() || m_nodes.find(dst) != m_nodes.end() || isUnder(dst, src) || dst == src)
        return false;
    const FakeFileNode* target = find(folder);
    if (folder != "/" && (!target || !target->isFolder))
        return false;
    std::vector<FakeFileNode> copies;
    for (const auto& [key, node] : m_nodes) {
        if (key == src || isUnder(key, src)) {
            // Each copy is a new item: a new uuid, version 1, no history and no lock. It is then
            // stamped as created.
            FakeFileNode copy = node;
            copy.path = dst + key.substr(src.size());
            copy.uuid = newUuid();
            copy.versions.clear();
            copy.version = 1;
            copy.lockOwner.clear();
            copy.readLock = false;
            copies.push_back(std::move(copy));
        }
    }
    for (auto& node : copies) {
        stamp(node, true);
        const std::string key = node.path;
        m_nodes.emplace(key, std::move(node));
    }
    return true;
}

std::vector<const FakeFileNode*> FakeFileTree::changedSince(std::uint64_t seq) const
{
    std::vector<const FakeFileNode*> result;
    for (const auto& entry : m_nodes) {
        if (entry.second.changeSeq > seq)
            result.push_back(&entry.second);
    }
    return result;
}

std::vector<FakeFileTree::Deletion> FakeFileTree::deletedSince(std::uint64_t seq) const
{
    std::vector<Deletion> result;
    for (const auto& d : m_deletions) {
        if (d.changeSeq > seq)
            result.push_back(d);
    }
    return result;
}

// Every stamp advances the shared counter. Creation also fixes createSeq and createPeer, while
// updatePeer and friendly always follow the current editor.
void FakeFileTree::stamp(FakeFileNode& node, bool created)
{
    node.changeSeq = ++m_seq;
    if (created) {
        node.createSeq = node.changeSeq;
        node.createPeer = m_editor.peer;
    }
    node.updatePeer = m_editor.peer;
    node.friendly = m_editor.friendly;
}

// Keeps the node's uuid and creation details but takes a new counter value and the current editor
// as the one who removed it.
FakeFileTree::Deletion FakeFileTree::deletionOf(const FakeFileNode& node)
{
    Deletion d;
    d.path = node.path;
    d.uuid = node.uuid;
    d.isFolder = node.isFolder;
    d.changeSeq = ++m_seq;
    d.createSeq = node.createSeq;
    d.createPeer = node.createPeer;
    d.peer = m_editor.peer;
    d.friendly = m_editor.friendly;
    return d;
}

// liveIds gathers the uuids of every live node in the range whatever its counter, so a deletion
// whose uuid still lives there is skipped. Live items and deletions are merged and sorted by
// counter.
std::vector<FakeFileTree::Change> FakeFileTree::changesUnder(const std::string& folder, std::uint64_t since) const
{
    const std::string p = normalize(folder);
    std::vector<Change> result;
    std::set<std::string> liveIds;
    auto visit = [&](const FakeFileNode& node) {
        liveIds.insert(node.uuid);
        if (node.changeSeq > since)
            result.push_back(Change{node.changeSeq, &node, nullptr});
    };
    if (auto it = m_nodes.find(p); it != m_nodes.end())
        visit(it->second);
    const std::string prefix = p == "/" ? "/" : p + "/";
    for (auto it = m_nodes.lower_bound(prefix); it != m_nodes.end() && it->first.compare(0, prefix.size(), prefix) == 0;
         ++it)
        visit(it->second);
    for (const auto& d : m_deletions) {
        if (d.changeSeq > since && (d.path == p || isUnder(d.path, p)) && !liveIds.count(d.uuid))
            result.push_back(Change{d.changeSeq, nullptr, &d});
    }
    std::sort(result.begin(), result.end(), [](const Change& a, const Change& b) { return a.seq < b.seq; });
    return result;
}

// The highest counter among the folder, its descendants and the matching deletions, or 0 when none
// of them exists.
std::uint64_t FakeFileTree::lastChangeUnder(const std::string& folder) const
{
    const std::string p = normalize(folder);
    std::uint64_t last = 0;
    if (auto it = m_nodes.find(p); it != m_nodes.end())
        last = it->second.changeSeq;
    const std::string prefix = p == "/" ? "/" : p + "/";
    for (auto it = m_nodes.lower_bound(prefix); it != m_nodes.end() && it->first.compare(0, prefix.size(), prefix) == 0;
         ++it)
        last = std::max(last, it->second.changeSeq);
    for (const auto& d : m_deletions) {
        if (d.changeSeq > last && (d.path == p || isUnder(d.path, p)))
            last = d.changeSeq;
    }
    return last;
}

// Only files add their size, and folders count nothing.
std::int64_t FakeFileTree::usedBytes() const
{
    std::int64_t total = 0;
    for (const auto& [path, node] : m_nodes) {
        if (!node.isFolder)
            total += node.size();
    }
    return total;
}
