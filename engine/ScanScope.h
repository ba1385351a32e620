#pragma once

#include <set>
#include <string>

namespace Ombrix::Sync {

// What a scan pass has to look at: the whole sync folder, or only what the folder monitor saw
// change since the last pass. A pass limited to a scope is only as good as the monitor that
// filled it: whoever cannot trust it (lost events, unwatched folders, a start) asks for the whole.
struct ScanScope {
    // The whole sync folder; the sets below mean nothing then.
    bool whole = true;
    // Folders whose own entries changed (made, deleted, written, moved in or out): their entries
    // are compared with their records. Absolute on-disk paths inside the sync folder.
    std::set<std::string> folders;
    // Folders made or moved in: everything below them is new to the pass and is walked whole.
    std::set<std::string> subtrees;

    static ScanScope everything() { return ScanScope(); }
    static ScanScope nothing()
    {
        ScanScope scope;
        scope.whole = false;
        return scope;
    }

    bool isEmpty() const { return !whole && folders.empty() && subtrees.empty(); }

    // Adds what another scope asks for; the whole folder takes in every part.
    void add(const ScanScope& other)
    {
        if (whole)
            return;
        if (other.whole) {
            *this = everything();
            return;
        }
        folders.insert(other.folders.begin(), other.folders.end());
        subtrees.insert(other.subtrees.begin(), other.subtrees.end());
    }
};

} // namespace Ombrix::Sync
