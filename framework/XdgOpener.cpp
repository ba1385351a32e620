#include "XdgOpener.h"

#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/Process.h>

#include <thread>

namespace Ombrix {

namespace {
const char* const kOpenerProgram = "xdg-open";

// An address may carry a token in its query; only the part before it goes into the log.
std::string forLog(const std::string& pathOrUrl)
{
    const std::string::size_type query = pathOrUrl.find('?');
    return query == std::string::npos ? pathOrUrl : pathOrUrl.substr(0, query) + "?...";
}
} // namespace

std::string XdgOpener::argumentFor(const std::string& pathOrUrl)
{
    if (!pathOrUrl.empty() && pathOrUrl[0] == '-')
        return "./" + pathOrUrl;
    return pathOrUrl;
}

bool XdgOpener::open(const std::string& pathOrUrl)
{
    Poco::Logger& log = Poco::Logger::get("root");
    if (pathOrUrl.empty() || pathOrUrl.find('\0') != std::string::npos) {
        log.error("Refusing to open an empty or malformed path");
        return false;
    }
    // The child is started by fork and exec, so a missing program would only show as an exit
    // code of the child; look it up first to report that as a failure here.
    Poco::Path program;
    if (!Poco::Path::find(Poco::Environment::get("PATH", ""), kOpenerProgram, program)) {
        log.error("Cannot open " + forLog(pathOrUrl) + ": " + kOpenerProgram + " was not found");
        return false;
    }
    try {
        Poco::Process::Args args{argumentFor(pathOrUrl)};
        Poco::ProcessHandle handle = Poco::Process::launch(program.toString(), args);
        // Reap the child so it never lingers as a zombie; the opener itself returns at once.
        std::thread([handle]() mutable {
            try {
                handle.wait();
            } catch (...) {
            }
        }).detach();
        return true;
    } catch (const Poco::Exception& e) {
        log.error("Cannot open " + forLog(pathOrUrl) + ": " + e.displayText());
    } catch (const std::exception& e) {
        log.error("Cannot open " + forLog(pathOrUrl) + ": " + e.what());
    }
    return false;
}

} // namespace Ombrix
