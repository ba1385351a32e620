/*
 * Redirects one Poco logger into an in-memory sink while a LogCapture lives, lowering its level to
 * trace so every message is kept. The destructor puts back the saved channel and level. Each read
 * copies the lines out under the sink's mutex, so the captured list can be read while other
 * threads log.
 */
#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <mutex>
#include <string>
#include <vector>

// Collects everything written to one logger (at trace level) while it lives.
class LogCapture {
public:
    explicit LogCapture(const std::string& loggerName = "root")
        : m_logger(Poco::Logger::get(loggerName)), m_channel(new Sink), m_oldLevel(m_logger.getLevel())
    {
        // Holding the previous channel in a Ptr keeps it alive while the sink replaces it, so the
        // destructor can restore it.
        m_oldChannel = m_logger.getChannel();
        m_logger.setChannel(m_channel);
        m_logger.setLevel(Poco::Message::PRIO_TRACE);
    }
    ~LogCapture()
    {
        m_logger.setChannel(m_oldChannel);
        m_logger.setLevel(m_oldLevel);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const { return m_channel->lines(); }
    // Appends a newline after every line, so "a" and "b" give "a\nb\n", and an empty capture gives
    // "".
    std::string text() const
    {
        std::string all;
        for (const auto& l : lines())
            all += l + "\n";
        return all;
    }
    // Searches the joined text, so a part that spans a line break, such as "a\nb", also matches.
    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }

private:
    class Sink : public Poco::Channel {
    public:
        void log(const Poco::Message& msg) override
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(msg.getText());
        }
        std::vector<std::string> lines() const
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            return m_lines;
        }

    private:
        mutable std::mutex m_mutex;
        std::vector<std::string> m_lines;
    };

    Poco::Logger& m_logger;
    Poco::AutoPtr<Sink> m_channel;
    Poco::Channel::Ptr m_oldChannel;
    int m_oldLevel;
};
