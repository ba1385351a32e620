#pragma once

#include "DesktopOpener.h"

#include <mutex>
#include <string>
#include <vector>

namespace Ombrix {

// Test stand-in: remembers what would have been opened and answers with a set result.
class RecordingOpener : public DesktopOpener {
public:
    bool open(const std::string& pathOrUrl) override;
    std::vector<std::string> opened() const;
    void clear();
    // The answer open() gives (true unless set otherwise); the call is recorded either way.
    void setResult(bool result);

private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
    bool result_ = true;
};

} // namespace Ombrix
