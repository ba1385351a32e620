/*
 * Carries messages from transfer threads to the window as wxThreadEvents, and carries the window's
 * cancel request back to those threads. A single mutex guards both posting and detach.
 */
#include "BrowserTransferLink.h"

#include <wx/event.h>

namespace Ombrix::Sync {

namespace {
wxThreadEvent* makeEvent(int code, const std::string& text)
{
    // The code goes in the event's integer and the text, decoded as UTF-8, in its string.
    auto* event = new wxThreadEvent(wxEVT_THREAD, BrowserTransferLink::EVENT_ID);
    event->SetInt(code);
    event->SetString(wxString::FromUTF8(text.data(), text.size()));
    return event;
}
} // namespace

void BrowserTransferLink::postThreadEvent(int code, const std::string& text)
{
    // The lock is held through the queue call, so detach cannot clear target midway through a
    // post.
    std::lock_guard<std::mutex> lock(mutex);
    if (target)
        wxQueueEvent(target, makeEvent(code, text));
}

void BrowserTransferLink::postQueueThreadEvent(const CBQueueData& record)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!target)
        return;
    wxThreadEvent* event = makeEvent(QUEUE, std::string());
    event->SetPayload(record);
    wxQueueEvent(target, event);
}

void BrowserTransferLink::detach()
{
    std::lock_guard<std::mutex> lock(mutex);
    target = nullptr;
}

void BrowserTransferLink::cancel()
{
    // The flag is set before the event, for the pool's connectors and for the uploads that wait.
    cancelFlag = true;
    cancelEvent.set();
}

} // namespace Ombrix::Sync
