#pragma once

#include "JoinableThread.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

namespace Ombrix {

// Work on a thread of its own that the owner starts, asks to stop, asks whether it still runs,
// and waits for. A pooled activity marks itself finished before it has signalled its end, so an
// owner that frees it on seeing "finished" frees memory the pool thread is still writing; here
// wait() joins the thread, and the destructor stops and waits, so freeing is always safe.
class ThreadActivity {
public:
    ThreadActivity(std::function<void()> body, const std::string& name);
    ~ThreadActivity();
    ThreadActivity(const ThreadActivity&) = delete;
    ThreadActivity& operator=(const ThreadActivity&) = delete;

    // Starts the body; does nothing while it still runs. A finished run is reaped first.
    void start();
    // Asks the body to stop (it reads isStopped()).
    void stop() { stopped_ = true; }
    // Returns once the body has returned and its thread has ended.
    void wait();
    bool isStopped() const { return stopped_.load(); }
    // True from start until the body has returned; its results may be read once this is false.
    bool isRunning() const { return thread_.running(); }

private:
    class Body : public Poco::Runnable {
    public:
        explicit Body(std::function<void()> work) : work_(std::move(work)) {}
        void run() override { work_(); }

    private:
        std::function<void()> work_;
    };

    std::mutex startMutex_;
    Body body_;
    std::atomic<bool> stopped_{true};
    JoinableThread thread_;
};

} // namespace Ombrix
