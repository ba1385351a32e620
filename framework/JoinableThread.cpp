/*
 * Runs one target per start on an owned Poco thread through its own run(), with one mutex
 * serialising start, join and joinable so each start is joined once.
 */
#include "JoinableThread.h"

#include <Poco/Exception.h>

namespace Ombrix {

JoinableThread::JoinableThread(const std::string& name) : thread_(name) {}

JoinableThread::~JoinableThread()
{
    try {
        join();
    } catch (...) {
        // A failed join leaves nothing to repair in a destructor.
    }
}

void JoinableThread::start(Poco::Runnable& target)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (started_)
        throw Poco::IllegalStateException("thread started again before it was joined", thread_.getName());
    target_ = &target;
    running_ = true;
    try {
        thread_.start(*this);
    } catch (...) {
        running_ = false;
        target_ = nullptr;
        throw;
    }
    // Set only once a thread exists, so a failed start leaves the object startable again.
    started_ = true;
}

void JoinableThread::join()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_)
        return;
    thread_.join();
    started_ = false;
    target_ = nullptr;
}

bool JoinableThread::joinable() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
}

void JoinableThread::run()
{
    // Clears running_ even when the target throws, since the guard's destructor runs during
    // unwinding.
    struct Ended {
        std::atomic<bool>& flag;
        ~Ended() { flag = false; }
    } ended{running_};
    target_->run();
}

} // namespace Ombrix
