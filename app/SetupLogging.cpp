#include "SetupLogging.h"

#include "LogLineFormatter.h"

#include <Poco/AutoPtr.h>
#include <Poco/File.h>
#include <Poco/FileChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/PatternFormatter.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

namespace Ombrix::Sync {

namespace {

// Opens the log once for appending, creating it owner-only when it is missing, so that the
// channel never creates it with the process's wider default mode. An existing file that cannot
// be written leaves the run without a log.
bool prepareLogFile(const std::string& path)
{
    try {
        Poco::File file(path);
        if (file.exists() && !file.canWrite())
            return false;
    } catch (...) {
        return false;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular && st.st_uid == ::geteuid())
        ::fchmod(fd, 0600);
    ::close(fd);
    return regular;
}

} // namespace

int logPriorityFromWord(const std::string& word)
{
    static const std::map<std::string, int> kPriorities = {
        {"fatal", Poco::Message::PRIO_FATAL},     {"critical", Poco::Message::PRIO_CRITICAL},
        {"error", Poco::Message::PRIO_ERROR},     {"warning", Poco::Message::PRIO_WARNING},
        {"notice", Poco::Message::PRIO_NOTICE},   {"information", Poco::Message::PRIO_INFORMATION},
        {"debug", Poco::Message::PRIO_DEBUG},
    };
    auto it = kPriorities.find(word);
    return it == kPriorities.end() ? Poco::Message::PRIO_TRACE : it->second;
}

void setupLogging(const std::string& logFolder, const std::string& level)
{
    try {
        // Every logger ends in this formatter: the one place where the values a line carries are
        // made safe for the file.
        Poco::AutoPtr<LogLineFormatter> formatter(new LogLineFormatter("%m-%d-%y %H:%M:%S:%i [%I] :%q: %t"));
        formatter->setProperty(Poco::PatternFormatter::PROP_TIMES, "local");
        Poco::AutoPtr<Poco::FormattingChannel> formatting(new Poco::FormattingChannel(formatter));

        Poco::AutoPtr<Poco::FileChannel> file(new Poco::FileChannel);
        file->setProperty(Poco::FileChannel::PROP_ROTATION, "10 M");
        file->setProperty(Poco::FileChannel::PROP_PURGEAGE, "7 days");
        file->setProperty(Poco::FileChannel::PROP_PURGECOUNT, "10");

        const std::string path = logFolder + "/" + "syncclient.log";
        if (!prepareLogFile(path))
            return;
        file->setProperty(Poco::FileChannel::PROP_PATH, path);
        formatting->setChannel(file);
        formatting->open();

        const int priority = logPriorityFromWord(level);
        // Every logger obtained so far (module loggers made before start-up included) takes the
        // chain and the level as well: otherwise their lines would go nowhere for the whole run.
        Poco::Logger::root().setChannel(formatting);
        Poco::Logger::root().setLevel(priority);
        Poco::Logger::setChannel("", formatting);
        Poco::Logger::setLevel("", priority);
        Poco::Logger::root().information("***********DIDAR EDAZ CLIENT LOG STARTUP **********");
    } catch (...) {
        // Logging stays off; start-up goes on.
    }
}

} // namespace Ombrix::Sync
