#pragma once

#include "UiEventTarget.h"

#include <wx/event.h>

class wxWindow;

namespace Ombrix::Sync {
class UiEventHandlers;
}

// Carries the workers' events onto the user interface thread: queueUiEvent (any thread) turns
// each into a toolkit thread event queued on the settings dialog, and the handlers bound there
// (main thread, in posting order) hand it to UiEventHandlers. The dispatcher in front of it
// decides whether an event may be queued at all.
class WxThreadEventBridge : public Ombrix::Sync::UiEventTarget {
public:
    WxThreadEventBridge(wxWindow& target, Ombrix::Sync::UiEventHandlers& handlers);
    ~WxThreadEventBridge() override;
    WxThreadEventBridge(const WxThreadEventBridge&) = delete;
    WxThreadEventBridge& operator=(const WxThreadEventBridge&) = delete;

    void queueUiEvent(Ombrix::Sync::uiEventType type, const std::string& text, int number) override;

    // The toolkit event type of a value 0 to 10; wxEVT_NULL for any other.
    static wxEventType eventType(int value);

private:
    // The one handler of all eleven types: the event's type tells which value it carries.
    void OnThreadEvent(wxThreadEvent& event);

    wxWindow& target_;
    Ombrix::Sync::UiEventHandlers& handlers_;
};
