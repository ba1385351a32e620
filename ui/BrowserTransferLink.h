#pragma once

#include "BrowserTransferSink.h"
#include "CBQueueData.h"

#include <Poco/Event.h>

#include <atomic>
#include <mutex>
#include <string>

class wxEvtHandler;

namespace Ombrix::Sync {

// What the browser's transfer jobs share with the window, held by shared pointer so that it
// outlives the window: the cancel request (a flag every connector of the pool watches, and an
// event for the uploads that take one; both stay set once set) and the way to the window's event
// queue, cut when the window goes. Posting never waits for the main thread; after the cut it
// drops the event.
class BrowserTransferLink : public BrowserTransferSink {
public:
    // The browser thread events: their id, and the codes their integer carries.
    static constexpr int EVENT_ID = 25005;
    enum Code { RELOAD = 0, LOG_LINE = 1, QUEUE = 2 };

    explicit BrowserTransferLink(wxEvtHandler* window) : target(window) {}

    void postThreadEvent(int code, const std::string& text) override;
    void postQueueThreadEvent(const CBQueueData& record) override;
    void detach();

    void cancel();
    bool cancelled() const { return cancelFlag.load(); }

    // Watched by the pool's connectors (FSSimulWorker::setCancelFlag).
    std::atomic<bool> cancelFlag{false};
    // Handed to chunked uploads; manual reset, so every transfer sees it.
    Poco::Event cancelEvent{false};

private:
    std::mutex mutex;
    wxEvtHandler* target;
};

} // namespace Ombrix::Sync
