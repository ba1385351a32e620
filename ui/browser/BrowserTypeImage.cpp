/*
 * Picks the image indexes of a file-list row from its record. forEntry looks at "type", then at
 * substrings of the lower-cased "name" against a table of extension groups; forShare maps
 * "isshared". The first match wins, so the table's order decides.
 */
#include "BrowserTypeImage.h"

#include <utility>
#include <vector>

namespace Ombrix::Sync {

int BrowserTypeImage::forEntry(const RecordMap& entry)
{
    if (recordValue(entry, "type") == "dir")
        return FOLDER;
    // Groups are tried in this order, so a name matching two groups gets the earlier one:
    // "report.pdf.docx" contains ".doc" and becomes DOCUMENT before ".pdf" is tried.
    static const std::vector<std::pair<std::vector<const char*>, Image>> table{
        {{".doc", ".docx"}, DOCUMENT},
        {{".ppt", ".pptx"}, PRESENTATION},
        {{".pdf"}, PDF},
        {{".xls", ".xlsx"}, SPREADSHEET},
        {{".jpg", ".png", ".jpeg", ".cr2", ".bmp"}, PICTURE},
    };
    // ASCII letters only, whatever the process's locale: the bytes of other UTF-8 letters stay.
    std::string name = recordValue(entry, "name");
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    for (const auto& [texts, image] : table) {
        for (const char* text : texts) {
            // A match anywhere in the name counts, not only at the end: "x.pdf.bak" is PDF and
            // "notes.docs" is DOCUMENT.
            if (name.find(text) != std::string::npos)
                return image;
        }
    }
    return FILE;
}

int BrowserTypeImage::forShare(const RecordMap& entry)
{
    const std::string shared = recordValue(entry, "isshared");
    if (shared == "public")
        return PUBLIC;
    if (shared == "private")
        return PRIVATE;
    return NONE;
}

} // namespace Ombrix::Sync
