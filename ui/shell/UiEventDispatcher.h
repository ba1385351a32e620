#pragma once

#include "UiEventSink.h"
#include "UiEventTarget.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

namespace Ombrix::Sync {

// The desktop's side of uiPostEvent. Workers post from any thread at any time, also while the
// settings dialog is still being built or is being torn down at exit; the dispatcher makes
// that safe: an event reaches the target only while a target is set and the exit has not begun,
// and once clearTarget() has returned no post is still inside the old target.
class UiEventDispatcher : public UiEventSink {
public:
    // Queues the event on the target; drops it (and counts the drop) when the exit has begun,
    // when no target is set, or when the type is not one of the eleven.
    void post(uiEventType type, const std::string& text, int number) override;

    void setTarget(UiEventTarget* target);
    // Waits for a post in flight; afterwards the old target may be destroyed.
    void clearTarget();

    // From now on every post is dropped; the exit sequence calls it first.
    void beginExit();
    bool exiting() const { return exiting_.load(); }

    std::size_t droppedCount() const { return dropped_.load(); }

    static bool isKnownType(int type);

    // The desktop's dispatcher, made and installed as the process's sink on first use. The
    // application's exit calls beginExit() on it before it closes any window.
    static std::shared_ptr<UiEventDispatcher> desktop();

private:
    std::atomic<bool> exiting_{false};
    std::atomic<std::size_t> dropped_{0};
    std::mutex mutex_;
    UiEventTarget* target_ = nullptr;
};

} // namespace Ombrix::Sync
