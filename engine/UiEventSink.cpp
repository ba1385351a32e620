#include "UiEventSink.h"

#include <Poco/Logger.h>

#include <mutex>

namespace Ombrix::Sync {

namespace {

// Without a user interface an event has nowhere to go; the log keeps a trace of it. The text may
// name a file but never holds a secret, so it is logged as it is.
class LoggingUiEventSink : public UiEventSink {
public:
    void post(uiEventType type, const std::string& text, int number) override
    {
        Poco::Logger::get("Sync").debug("UI event " + std::to_string(static_cast<int>(type)) + " (" + text + ", " +
                                        std::to_string(number) + ") with no user interface to show it");
    }
};

std::mutex& sinkMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<UiEventSink>& installedSink()
{
    static std::shared_ptr<UiEventSink> sink = std::make_shared<LoggingUiEventSink>();
    return sink;
}

} // namespace

std::shared_ptr<UiEventSink> UiEventSink::current()
{
    std::lock_guard<std::mutex> lock(sinkMutex());
    return installedSink();
}

void UiEventSink::install(std::shared_ptr<UiEventSink> sink)
{
    std::lock_guard<std::mutex> lock(sinkMutex());
    installedSink() = sink ? std::move(sink) : std::make_shared<LoggingUiEventSink>();
}

void uiPostEvent(uiEventType type, const std::string& text, int number)
{
    UiEventSink::current()->post(type, text, number);
}

} // namespace Ombrix::Sync
