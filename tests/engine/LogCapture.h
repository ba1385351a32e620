#pragma once

#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace EngineTest {

// Collects the lines of some loggers at trace level while it lives, so a test can wait for (or
// count) what a worker thread reported. The loggers get their channel and level back afterwards.
class LogCapture : public Poco::Channel {
public:
    explicit LogCapture(const std::vector<std::string>& loggerNames)
    {
        for (const auto& name : loggerNames) {
            Poco::Logger& logger = Poco::Logger::get(name);
            saved_.push_back(Saved{&logger, logger.getChannel(), logger.getLevel()});
            logger.setChannel(Poco::Channel::Ptr(this, true));
            logger.setLevel(Poco::Message::PRIO_TRACE);
        }
    }
    ~LogCapture() override = default;

    // Gives the loggers back; must run before the capture goes away. (Not named release(): that
    // would hide the reference count's own release, which the holding AutoPtr calls.)
    void restoreLoggers()
    {
        for (auto& s : saved_) {
            s.logger->setChannel(s.channel);
            s.logger->setLevel(s.level);
        }
        saved_.clear();
    }

    void log(const Poco::Message& msg) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(msg.getText());
        }
        changed_.notify_all();
    }

    // The limits of these waits only end a test whose event never comes: far above any run,
    // however busy the machine.
    bool waitFor(const std::string& part, std::chrono::milliseconds timeout = std::chrono::seconds(60))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return countLocked(part) > 0; });
    }

    std::size_t count(const std::string& part)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return countLocked(part);
    }

    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    struct Saved {
        Poco::Logger* logger;
        Poco::AutoPtr<Poco::Channel> channel;
        int level;
    };

    std::size_t countLocked(const std::string& part) const
    {
        std::size_t n = 0;
        for (const auto& line : lines_)
            n += line.find(part) != std::string::npos ? 1 : 0;
        return n;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::vector<Saved> saved_;
};

// Holds a LogCapture (reference counted, as POCO channels are) and gives the loggers back at
// scope exit.
class ScopedLogCapture {
public:
    explicit ScopedLogCapture(const std::vector<std::string>& loggerNames) : capture_(new LogCapture(loggerNames)) {}
    ~ScopedLogCapture() { capture_->restoreLoggers(); }
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;
    LogCapture* operator->() { return capture_.get(); }

private:
    Poco::AutoPtr<LogCapture> capture_;
};

// Polls a condition until it holds or the time-out passes; for state that has no event to wait on.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace EngineTest
