#include "ThreadActivity.h"

namespace Ombrix {

ThreadActivity::ThreadActivity(std::function<void()> body, const std::string& name)
    : body_(std::move(body)), thread_(name)
{
}

ThreadActivity::~ThreadActivity()
{
    stop();
    try {
        wait();
    } catch (...) {
        // A failed join leaves nothing to repair in a destructor.
    }
}

void ThreadActivity::start()
{
    std::lock_guard<std::mutex> lock(startMutex_);
    if (thread_.running())
        return;
    thread_.join();
    stopped_ = false;
    thread_.start(body_);
}

void ThreadActivity::wait()
{
    thread_.join();
}

} // namespace Ombrix
