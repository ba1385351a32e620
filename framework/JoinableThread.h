#pragma once

#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <atomic>
#include <mutex>
#include <string>

namespace Ombrix {

// A thread of the object that owns it, joined exactly once whatever it did in between: the owner
// never asks "is it still running?" before joining, because a thread that has just returned from
// its work still has its last steps to take, and one left unjoined is a thread nobody waits for.
// join() returns only once the thread has left the target for good, so the owner may free it
// then. The destructor joins too: a thread never outlives the object it works on.
class JoinableThread : private Poco::Runnable {
public:
    explicit JoinableThread(const std::string& name = std::string());
    ~JoinableThread() override;
    JoinableThread(const JoinableThread&) = delete;
    JoinableThread& operator=(const JoinableThread&) = delete;

    // Runs target.run() on the thread. Throws Poco::IllegalStateException when the last start
    // has not been joined yet, and what the system throws when no thread can be made.
    void start(Poco::Runnable& target);
    // Waits until the thread has ended and reaps it; does nothing when there is none to join.
    // Safe to call from several threads: every caller returns once the thread is gone.
    void join();
    // True from start until the target's run() has returned (the thread may still be ending).
    bool running() const { return running_.load(); }
    // True from start until join.
    bool joinable() const;
    // The underlying thread (priority, name); never to be started or joined directly.
    Poco::Thread& thread() { return thread_; }

private:
    void run() override;

    mutable std::mutex mutex_;
    Poco::Thread thread_;
    Poco::Runnable* target_ = nullptr;
    bool started_ = false;
    std::atomic<bool> running_{false};
};

} // namespace Ombrix
