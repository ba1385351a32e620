#pragma once

#include <memory>
#include <string>

namespace Ombrix {

// Opens a file, folder or URL with the desktop's default handler. Behind an interface so tests
// can record what would have been opened.
class DesktopOpener {
public:
    virtual ~DesktopOpener() = default;
    virtual bool open(const std::string& pathOrUrl) = 0;

    // An opener once installed stays alive until the process ends, so a reference taken here
    // never dangles.
    static DesktopOpener& current();
    static void install(std::shared_ptr<DesktopOpener> opener);   // null restores xdg-open
};

} // namespace Ombrix

// One include brings every opener.
#include "RecordingOpener.h"
#include "XdgOpener.h"
