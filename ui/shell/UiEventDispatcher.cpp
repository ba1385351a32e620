/*
 * Forwards worker events to the user-interface target under a mutex, dropping and counting them
 * once exit has begun, when no target is set or when the type is outside the known range. A single
 * process-wide dispatcher is created and installed as the sink on first use.
 */
#include "UiEventDispatcher.h"

#include <Poco/Logger.h>

namespace Ombrix::Sync {

bool UiEventDispatcher::isKnownType(int type)
{
    return type >= CREATE_PROGRESS_DIALOG && type <= SHOW_ADVANCED_OPTIONS_DIALOG;
}

void UiEventDispatcher::post(uiEventType type, const std::string& text, int number)
{
    // The exiting flag is checked again under the lock because beginExit() takes no lock and can
    // run between this check and the lock.
    if (!exiting_.load() && isKnownType(static_cast<int>(type))) {
        // The lock keeps clearTarget() from returning while the target is in use; queueing is
        // quick and never waits for the user interface.
        std::lock_guard<std::mutex> lock(mutex_);
        if (target_ && !exiting_.load()) {
            target_->queueUiEvent(type, text, number);
            return;
        }
    }
    ++dropped_;
    Poco::Logger::get("Sync").debug("UI event " + std::to_string(static_cast<int>(type)) + " dropped");
}

std::shared_ptr<UiEventDispatcher> UiEventDispatcher::desktop()
{
    // A function-local static is initialised once even under concurrent first calls, so the sink
    // is installed exactly once.
    static const std::shared_ptr<UiEventDispatcher> dispatcher = [] {
        auto d = std::make_shared<UiEventDispatcher>();
        UiEventSink::install(d);
        return d;
    }();
    return dispatcher;
}

void UiEventDispatcher::setTarget(UiEventTarget* target)
{
    std::lock_guard<std::mutex> lock(mutex_);
    target_ = target;
}

void UiEventDispatcher::clearTarget()
{
    setTarget(nullptr);
}

void UiEventDispatcher::beginExit()
{
    exiting_.store(true);
}

} // namespace Ombrix::Sync
