#pragma once

#include <memory>
#include <string>

namespace Ombrix {

// The desktop's clipboard (share links are put there). Called on the user interface thread.
class DesktopClipboard {
public:
    virtual ~DesktopClipboard() = default;
    // Puts UTF-8 text on the clipboard; false when the clipboard could not be opened.
    virtual bool setText(const std::string& text) = 0;

    // The clipboard in force: the installed one, else a stand-in that logs and answers false.
    static DesktopClipboard& current();
    static void install(std::shared_ptr<DesktopClipboard> clipboard);
};

} // namespace Ombrix
