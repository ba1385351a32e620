#pragma once

#include "DesktopClipboard.h"

#include <mutex>
#include <string>
#include <vector>

namespace Ombrix {

// Test stand-in: remembers every text put on the clipboard; setResult(false) plays a clipboard
// that cannot be opened (the text is then not kept as the content).
class RecordingClipboard : public DesktopClipboard {
public:
    bool setText(const std::string& text) override;
    std::vector<std::string> texts() const;   // every attempt, in order
    std::string content() const;              // what a paste would give
    void setResult(bool result);

private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
    std::string content_;
    bool result_ = true;
};

} // namespace Ombrix
