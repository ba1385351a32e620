#pragma once

#include <initializer_list>
#include <string>

namespace Ombrix::Sync {

// Where the browser's images are: beside the program first, then in the source tree's
// resources/browser (test programs and a program run from the build tree), never the working
// folder.
class BrowserImageFolder {
public:
    // The full path of the image file named like "./cbfolder.png" or "cbfolder.png"; "" when
    // neither place has it.
    static std::string find(const std::string& name);
    // The same within the given folders, in order (a folder given with or without its "/").
    static std::string findIn(const std::string& name, const std::initializer_list<std::string>& folders);
};

} // namespace Ombrix::Sync
