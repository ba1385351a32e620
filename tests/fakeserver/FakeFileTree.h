#pragma once

#include "FakeFileNode.h"

#include <Poco/Timestamp.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The folders and files of one account, keyed by full server path ("/alice/docs/a.txt"). Every
// change takes the next value of a change counter, and deletions leave a record, so that
// listings, transfers and the sync delta can be served from it. Not thread-safe on its own:
// the server state guards it.
class FakeFileTree {
public:
    struct Deletion {
        std::string path;
        std::string uuid;
        bool isFolder = false;
        std::uint64_t changeSeq = 0;
        std::uint64_t createSeq = 0;
        std::string createPeer;
        std::string peer;     // who deleted (or moved) it
        std::string friendly;
    };
    // Who makes the following changes: a client (by its id and friendly name) or the server
    // itself, which stands for another device or the web interface.
    struct Editor {
        std::string peer = "server";
        std::string friendly = "Web";
    };
    // One change below a folder, as a sync delta lists it: a live item or a deletion.
    struct Change {
        std::uint64_t seq = 0;
        const FakeFileNode* node = nullptr;
        const Deletion* deletion = nullptr;
    };

    // Creates the folder and its missing parents; an existing folder is returned as it is.
    FakeFileNode& makeFolder(const std::string& path);
    // Creates the file (and missing parent folders) or stores a new version of it.
    FakeFileNode& putFile(const std::string& path, FakeContent content, Poco::Timestamp modified = Poco::Timestamp());

    FakeFileNode* find(const std::string& path);
    const FakeFileNode* find(const std::string& path) const;
    bool exists(const std::string& path) const { return find(path) != nullptr; }
    // The direct children of a folder, by name.
    std::vector<const FakeFileNode*> children(const std::string& folder) const;
    // Removes the item and everything under it; false when it does not exist.
    bool remove(const std::string& path);
    // The item counts as changed now (it comes again in the next delta); false when there is none.
    bool restamp(const std::string& path);
    // Moves the item (and everything under it) to a new full path; false when the source is
    // missing or the target exists.
    bool move(const std::string& from, const std::string& to);
    // Copies the item (and everything under it) into `toFolder` under its own name.
    bool copy(const std::string& from, const std::string& toFolder);

    void setEditor(Editor editor) { m_editor = std::move(editor); }
    const Editor& editor() const { return m_editor; }

    std::uint64_t changeCounter() const { return m_seq; }
    // The changes to `folder` and everything below it after change `since`, oldest first. A
    // deletion is left out when its item still lives below the folder (it was moved inside it).
    std::vector<Change> changesUnder(const std::string& folder, std::uint64_t since) const;
    // The change counter of the newest change to `folder` or below it (0 when none).
    std::uint64_t lastChangeUnder(const std::string& folder) const;
    std::vector<const FakeFileNode*> changedSince(std::uint64_t seq) const;
    std::vector<Deletion> deletedSince(std::uint64_t seq) const;
    // Bytes of all files.
    std::int64_t usedBytes() const;

    static std::string normalize(const std::string& path);
    static std::string parentOf(const std::string& path);
    static std::string nameOf(const std::string& path);

private:
    void stamp(FakeFileNode& node, bool created);
    Deletion deletionOf(const FakeFileNode& node);

    std::map<std::string, FakeFileNode> m_nodes;
    std::vector<Deletion> m_deletions;
    std::uint64_t m_seq = 0;
    Editor m_editor;
};
