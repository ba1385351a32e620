#pragma once

#include "UiEventType.h"

#include <string>

namespace Ombrix::Sync {

// The window that receives the workers' events on the user interface thread. Implemented by the
// toolkit side; queueUiEvent is called from any thread and must only queue, never block.
class UiEventTarget {
public:
    virtual ~UiEventTarget() = default;
    virtual void queueUiEvent(uiEventType type, const std::string& text, int number) = 0;
};

} // namespace Ombrix::Sync
