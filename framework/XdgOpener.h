#pragma once

#include "DesktopOpener.h"

namespace Ombrix {

// Runs "xdg-open" with an argument vector (no shell) and reaps the child in the background.
class XdgOpener : public DesktopOpener {
public:
    bool open(const std::string& pathOrUrl) override;

    // The argument handed to xdg-open: a relative path that starts with "-" gets "./" in front
    // so that it can never be taken for an option.
    static std::string argumentFor(const std::string& pathOrUrl);
};

} // namespace Ombrix
