/*
 * Runs a callback once after a delay through a wxTimer that posts its events to the owner's
 * handler, where the constructor binds the timer's id to OnTimer.
 */
#include "WxOneShotTimer.h"

WxOneShotTimer::WxOneShotTimer(wxEvtHandler& owner, std::function<void()> onTick)
    : owner_(owner), timer_(&owner, wxID_ANY), onTick_(std::move(onTick))
{
    owner_.Bind(wxEVT_TIMER, &WxOneShotTimer::OnTimer, this, timer_.GetId());
}

WxOneShotTimer::~WxOneShotTimer()
{
    timer_.Stop();
    // Unbinding means no later timer event on the owner calls into this destroyed object.
    owner_.Unbind(wxEVT_TIMER, &WxOneShotTimer::OnTimer, this, timer_.GetId());
}

void WxOneShotTimer::startOnce(int milliseconds)
{
    timer_.StartOnce(milliseconds);
}

void WxOneShotTimer::stop()
{
    timer_.Stop();
}

void WxOneShotTimer::OnTimer(wxTimerEvent&)
{
    if (onTick_)
        onTick_();
}
