#pragma once

#include "ConflictCopies.h"

#include <string>

class wxWindow;

namespace Ombrix::Sync {

// What the conflict dialog does, without the dialog: its questions and messages go through
// DesktopPrompts, its openings through DesktopOpener. Works on local files only.
class ConflictResolution {
public:
    // filePath: the file's place in the sync folder; "" when the row named none there (then
    // nothing is found and nothing changes). parent: the dialog, for the boxes.
    ConflictResolution(std::string filePath, wxWindow* parent);

    const std::string& filePath() const { return copies_.filePath(); }

    // Keeps the local file: after a yes, removes every copy. True when settled. Refuses while
    // the local file is gone, since the copies would then be the only versions left.
    bool resolveLocal();
    // Takes the newest copy: after a yes, it replaces the local file, the other copies go. True
    // when settled.
    bool resolveServer();

    void openLocal();
    void openRemote();
    void openLocation();

private:
    ConflictCopies copies_;
    wxWindow* parent_;
};

} // namespace Ombrix::Sync
