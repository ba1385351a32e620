#pragma once

#include "UiEventType.h"

#include <memory>
#include <string>

namespace Ombrix::Sync {

// Where the workers' events for the user interface go. The desktop shell installs the sink that
// queues them on its window thread; until one is installed (headless runs, tests that do not
// care) events are logged and dropped. Posting never blocks on the user interface.
class UiEventSink {
public:
    virtual ~UiEventSink() = default;
    // Called from any thread; returns at once.
    virtual void post(uiEventType type, const std::string& text, int number) = 0;

    // The sink in force. An installed sink stays alive until the process ends or another one is
    // installed and the last post through it has returned.
    static std::shared_ptr<UiEventSink> current();
    // Installs a sink for the whole process; null restores the logging one.
    static void install(std::shared_ptr<UiEventSink> sink);
};

// Posts one event with a text and a number to the user interface, from any thread.
void uiPostEvent(uiEventType type, const std::string& text, int number);

} // namespace Ombrix::Sync
