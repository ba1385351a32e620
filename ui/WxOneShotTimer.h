#pragma once

#include "OneShotTimer.h"

#include <wx/timer.h>

#include <functional>

// The toolkit's timer behind the shell's one-shot timer: it fires on the user interface thread
// through the owner's event handler.
class WxOneShotTimer : public Ombrix::Sync::OneShotTimer {
public:
    WxOneShotTimer(wxEvtHandler& owner, std::function<void()> onTick);
    ~WxOneShotTimer() override;
    WxOneShotTimer(const WxOneShotTimer&) = delete;
    WxOneShotTimer& operator=(const WxOneShotTimer&) = delete;

    void startOnce(int milliseconds) override;
    void stop() override;
    bool isRunning() const { return timer_.IsRunning(); }

private:
    void OnTimer(wxTimerEvent& event);

    wxEvtHandler& owner_;
    wxTimer timer_;
    std::function<void()> onTick_;
};
