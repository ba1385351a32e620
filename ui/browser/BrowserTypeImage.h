#pragma once

#include <RecordMap.h>

namespace Ombrix::Sync {

// The images of the file list's rows: indexes into the list's image list (folder 0, file 1,
// document 2, presentation 3, PDF 4, spreadsheet 5, picture 6, private 7, public 8).
class BrowserTypeImage {
public:
    enum Image { FOLDER = 0, FILE = 1, DOCUMENT = 2, PRESENTATION = 3, PDF = 4, SPREADSHEET = 5, PICTURE = 6,
                 PRIVATE = 7, PUBLIC = 8, NONE = -1 };

    // Column 0: a folder, else the first known extension found anywhere in the name (ASCII case
    // ignored), else a plain file.
    static int forEntry(const RecordMap& entry);
    // Column 1: the share state ("isshared" "public" or "private"), NONE otherwise.
    static int forShare(const RecordMap& entry);
};

} // namespace Ombrix::Sync
