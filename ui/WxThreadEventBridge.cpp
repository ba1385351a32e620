/*
 * Maps the eleven uiEventType values onto toolkit event types made on first use, and carries each
 * event between threads as a wxThreadEvent. queueUiEvent builds the event with its text and number
 * and queues it on the target window's handler. The constructor binds OnThreadEvent to every type
 * on that window, and OnThreadEvent finds the value again by searching the table, then calls the
 * handlers on the main thread. The destructor unbinds the same types from the window it holds by
 * reference.
 */
#include "WxThreadEventBridge.h"

#include "UiEventHandlers.h"

#include <wx/window.h>

#include <array>

using namespace Ombrix::Sync;

namespace {

// Made once, in the order 0, 3, 1, 2, 4 ... 10; only their distinctness matters.
const std::array<wxEventType, 11>& eventTypes()
{
    // The function-local static is built once, on the first call, and C++11 makes that first build
    // thread-safe, so a worker's queueUiEvent and the main thread's binding share one table.
    static const std::array<wxEventType, 11> types = [] {
        std::array<wxEventType, 11> t{};
        for (int v : {0, 3, 1, 2, 4, 5, 6, 7, 8, 9, 10})
            t[v] = wxNewEventType();
        return t;
    }();
    return types;
}

} // namespace

wxEventType WxThreadEventBridge::eventType(int value)
{
    // An out-of-range value gets wxEVT_NULL, which queueUiEvent treats as a signal to drop the
    // event.
    if (value < 0 || value > 10)
        return wxEVT_NULL;
    return eventTypes()[value];
}

WxThreadEventBridge::WxThreadEventBridge(wxWindow& target, UiEventHandlers& handlers)
    : target_(target), handlers_(handlers)
{
    // Binding all eleven types here means an event queued for any value finds this handler; the
    // destructor's loop must unbind exactly the same set.
    for (wxEventType type : eventTypes())
        target_.Bind(wxEventTypeTag<wxThreadEvent>(type), &WxThreadEventBridge::OnThreadEvent, this);
}

WxThreadEventBridge::~WxThreadEventBridge()
{
    for (wxEventType type : eventTypes())
        target_.Unbind(wxEventTypeTag<wxThreadEvent>(type), &WxThreadEventBridge::OnThreadEvent, this);
}

void WxThreadEventBridge::queueUiEvent(uiEventType type, const std::string& text, int number)
{
    const wxEventType eventTypeValue = eventType(type);
    if (eventTypeValue == wxEVT_NULL)
        return;
    auto* event = new wxThreadEvent(eventTypeValue, wxID_ANY);
    // A thread event copies its text deeply, so it may cross threads.
    event->SetString(wxString::FromUTF8(text.data(), text.size()));
    event->SetInt(number);
    // QueueEvent takes ownership of the heap event, so it is neither deleted nor touched here
    // afterwards.
    target_.GetEventHandler()->QueueEvent(event);
}

void WxThreadEventBridge::OnThreadEvent(wxThreadEvent& event)
{
    const auto& types = eventTypes();
    // The index of the matching entry is the value: for example, the type made for value 3 sits at
    // types[3], whatever order the types were created in. A type that matches nothing falls
    // through and is ignored.
    for (std::size_t value = 0; value < types.size(); ++value) {
        if (types[value] == event.GetEventType()) {
            const wxScopedCharBuffer utf8 = event.GetString().utf8_str();
            handlers_.handle(static_cast<uiEventType>(value), std::string(utf8.data(), utf8.length()), event.GetInt());
            return;
        }
    }
}
