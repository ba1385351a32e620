#pragma once

#include "CBQueueData.h"

#include <string>

namespace Ombrix::Sync {

// Where the transfer jobs report from their threads: the browser window's own thread events
// (code 0 reload the shown folder, code 1 a Log line, and Queue pane records). Both calls are
// safe from any thread and return at once.
class BrowserTransferSink {
public:
    virtual ~BrowserTransferSink() = default;
    virtual void postThreadEvent(int code, const std::string& text) = 0;
    virtual void postQueueThreadEvent(const CBQueueData& record) = 0;
};

} // namespace Ombrix::Sync
