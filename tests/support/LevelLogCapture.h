/*
 * Swaps a named Poco logger's channel for an in-memory one so a test can read back what was
 * logged. The constructor saves the logger's channel and level, installs a channel that stores
 * each message's priority and text, and opens the logger to trace level; the destructor puts both
 * back. Readers filter the stored list by severity under the same mutex the writer takes, so
 * messages logged from other threads while a test reads are serialised with it.
 */
#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/Mutex.h>

#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

// Collects what a logger writes, at every level and with each line's level, for the life of the
// object.
class LevelLogCapture {
public:
    // The old channel is held with an extra reference (the true flag) so it stays alive while the
    // capture's channel replaces it.
    explicit LevelLogCapture(const std::string& loggerName = "Sync")
        : logger_(Poco::Logger::get(loggerName)), oldChannel_(logger_.getChannel(), true),
          oldLevel_(logger_.getLevel()), channel_(new Channel)
    {
        logger_.setChannel(channel_);
        logger_.setLevel(Poco::Message::PRIO_TRACE);
    }
    // Restores exactly what this capture saw, so two captures on one logger must end in reverse
    // order of creation.
    ~LevelLogCapture()
    {
        logger_.setChannel(oldChannel_);
        logger_.setLevel(oldLevel_);
    }
    LevelLogCapture(const LevelLogCapture&) = delete;
    LevelLogCapture& operator=(const LevelLogCapture&) = delete;

    // Messages at error level or worse.
    std::vector<std::string> errors() const { return channel_->select(Poco::Message::PRIO_ERROR); }
    std::vector<std::string> all() const { return channel_->select(Poco::Message::PRIO_TRACE); }
    bool contains(const std::string& part) const
    {
        for (const auto& m : all())
            if (m.find(part) != std::string::npos)
                return true;
        return false;
    }

private:
    class Channel : public Poco::Channel {
    public:
        void log(const Poco::Message& msg) override
        {
            Poco::FastMutex::ScopedLock lock(mutex_);
            messages_.emplace_back(msg.getPriority(), msg.getText());
        }
        // Lower Poco priorities are more severe, so `worst` keeps itself and everything above it:
        // PRIO_ERROR (3) keeps fatal, critical and error; PRIO_TRACE (8) keeps all.
        std::vector<std::string> select(Poco::Message::Priority worst) const
        {
            Poco::FastMutex::ScopedLock lock(mutex_);
            std::vector<std::string> out;
            for (const auto& [priority, text] : messages_)
                if (priority <= worst)
                    out.push_back(text);
            return out;
        }

    private:
        // Mutable so the const select can lock it too.
        mutable Poco::FastMutex mutex_;
        std::vector<std::pair<Poco::Message::Priority, std::string>> messages_;
    };

    Poco::Logger& logger_;
    Poco::AutoPtr<Poco::Channel> oldChannel_;
    int oldLevel_;
    Poco::AutoPtr<Channel> channel_;
};

} // namespace TestSupport
