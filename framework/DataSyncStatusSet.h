#pragma once

#include <string>

namespace Ombrix::DataSync {

// Versions by peer. The server defines the text; the client keeps it opaque and hands it back
// unchanged.
class DataSyncStatusSet {
public:
    DataSyncStatusSet() = default;
    explicit DataSyncStatusSet(const std::string& text) : text_(text) {}

    const std::string& toString() const { return text_; }
    bool empty() const { return text_.empty(); }
    bool operator==(const DataSyncStatusSet& o) const { return text_ == o.text_; }
    bool operator!=(const DataSyncStatusSet& o) const { return text_ != o.text_; }

private:
    std::string text_;
};

} // namespace Ombrix::DataSync
