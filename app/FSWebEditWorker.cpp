#include "FSWebEditWorker.h"

#include "Clock.h"
#include "DirChangeNotification.h"
#include "FSAppRunner.h"
#include "FSMonitorWebEdit.h"
#include "FSUtil.h"
#include "FSWorker.h"
#include "OpenFileProbe.h"
#include "QuickEditInfo.h"
#include "EndpointLogin.h"
#include "QuickEditServerCopy.h"
#include "TraceLog.h"
#include "UiEventSink.h"
#include "Util.h"
#include "ombrixcbfs_Network.h"

#include <Poco/AutoPtr.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/TemporaryFile.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

namespace Ombrix::Sync {

namespace {

Poco::Logger& log() { return Poco::Logger::get("Sync"); }

// Conflict copies of one edit made in the same second on the server get a counter.
constexpr int kMostConflictNames = 100;

// Modification time of a path as a timestamp; false when it cannot be read.
bool modifiedAt(const std::string& path, Poco::Timestamp& at)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    at = Poco::Timestamp::fromEpochTime(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1000;
    return true;
}

// A private folder that holds one file for an upload under another name; gone with the object.
class StagingFolder {
public:
    StagingFolder() : path_(Poco::TemporaryFile::tempName()) { made_ = ::mkdir(path_.c_str(), 0700) == 0; }
    ~StagingFolder()
    {
        if (made_)
            greedyRecursiveWipe(path_);
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    bool made() const { return made_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool made_ = false;
};

} // namespace

struct FSWebEditWorker::PassLogin {
    enum class State { NotTried, Ok, Failed };
    State state = State::NotTried;
    std::unique_ptr<Ombrix::OmbrixConnector> connector;
};

FSWebEditWorker::FSWebEditWorker(const std::string& appFolderArg, const std::string& webEditFolderArg,
                                 FSAppRunner* runnerArg)
    : FSWebEditWorker(appFolderArg, webEditFolderArg, runnerArg, Options())
{
}

FSWebEditWorker::FSWebEditWorker(const std::string& appFolderArg, const std::string& webEditFolderArg,
                                 FSAppRunner* runnerArg, Options optionsArg)
    : thread("Sync"), startEvent(true), appFolder(appFolderArg), webEditFolder(webEditFolderArg),
      runner(runnerArg), options(std::move(optionsArg))
{
    while (webEditFolder.size() > 1 && webEditFolder.back() == '/')
        webEditFolder.pop_back();
    if (!options.inUse)
        options.inUse = isOpenByAnyProcess;
}

FSWebEditWorker::~FSWebEditWorker()
{
    if (thread.joinable())
        shutdown();
}

bool FSWebEditWorker::startup()
{
    log().debug("Starting FSWebEditWorker Thread");
    stopRequested = false;
    stopEvent.reset();
    thread.start(*this);
    startEvent.wait();
    return true;
}

bool FSWebEditWorker::shutdown()
{
    log().debug("Shutdown FSWebEditWorker Thread");
    stopRequested = true;
    stopEvent.set();
    queue.wakeUpAll();
    thread.join();
    log().debug("FSWebEditWorker Thread exited");
    return true;
}

RecordList FSWebEditWorker::currentSettings() const
{
    if (options.settings)
        return options.settings();
    return runner ? runner->getSettings() : RecordList();
}

void FSWebEditWorker::run()
{
    Poco::Logger& syncLog = log();
    OMBRIX_TRACE(syncLog, "Starting FS Monitor");
    monitor = std::make_shared<FSMonitorWebEdit>(webEditFolder, &queue);
    monitor->startup();
    startEvent.set();

    // Passes look for their own changes, so a failing one costs only itself.
    auto pass = [&]() {
        try {
            doProcessChange();
        } catch (const Poco::Exception& e) {
            syncLog.error("run Poco Exception caught : " + e.displayText() + " " + e.message());
        } catch (const std::exception& e) {
            syncLog.error(std::string("run Exception caught : ") + e.what());
        } catch (...) {
            syncLog.error("run Unknown Exception caught : ");
        }
    };

    // A save made while the client was not running is sent now, not at the next change.
    pass();
    Poco::Timestamp lastPass;
    while (!stopRequested) {
        Poco::AutoPtr<Poco::Notification> note(queue.waitDequeueNotification(5000));
        if (stopRequested)
            break;
        if (note.isNull()) {
            if (lastPass.isElapsed(static_cast<Poco::Timestamp::TimeDiff>(options.idlePassMilliseconds) * 1000)) {
                pass();
                lastPass.update();
            }
            continue;
        }
        if (!dynamic_cast<DirChangeNotification*>(note.get()))
            continue;
        // An editor's save and the edit information of a new edit settle meanwhile.
        if (stopEvent.tryWait(options.settleMilliseconds))
            break;
        pass();
        lastPass.update();
    }
    monitor->shutdown();
}

void FSWebEditWorker::doProcessChange()
{
    struct Count {
        std::atomic<unsigned long>& passes;
        ~Count() { ++passes; }
    } count{passes};

    std::vector<std::string> entries;
    try {
        Poco::File folder(webEditFolder);
        if (!folder.exists() || !folder.isDirectory())
            throw Poco::FileNotFoundException(webEditFolder);
        folder.list(entries);
    } catch (const Poco::Exception&) {
        OMBRIX_TRACE(log(), "Error listing children for Path : " + webEditFolder);
        return;
    }

    std::vector<DelInfo> removals;
    PassLogin login;
    for (const std::string& entry : entries) {
        if (stopRequested)
            return; // removals wait for a pass that runs to its end
        processEntry(entry, removals, login);
    }
    removeFolders(removals);
}

void FSWebEditWorker::processEntry(const std::string& entry, std::vector<DelInfo>& removals, PassLogin& login)
{
    Poco::Logger& syncLog = log();
    const std::string editFolder = webEditFolder + "/" + entry;
    QuickEditInfo info;
    QuickEditInfo::ReadResult read = QuickEditInfo::ReadResult::Unreadable;
    try {
        read = info.read(editFolder);
    } catch (...) {
        read = QuickEditInfo::ReadResult::Unreadable;
    }
    Poco::Int64 minutes = 0;
    switch (read) {
    case QuickEditInfo::ReadResult::Unreadable:
        // Also a folder whose edit information is still being written: seen again next pass.
        OMBRIX_TRACE(syncLog, "Error reading edit info in path : " + entry);
        return;
    case QuickEditInfo::ReadResult::MissingName:
        OMBRIX_TRACE(syncLog, "Missing name in editinfo : " + entry);
        return;
    case QuickEditInfo::ReadResult::Malformed:
        syncLog.warning("Malformed edit info in path, skipped : " + entry);
        return;
    case QuickEditInfo::ReadResult::MissingKeys:
        if (idleLongEnough(editFolder, -1, minutes))
            removals.push_back(DelInfo{entry, info.name});
        return;
    case QuickEditInfo::ReadResult::Ok:
        break;
    }

    const std::string localFile = info.filePath(editFolder);
    try {
        if (!Poco::File(localFile).exists()) {
            OMBRIX_TRACE(syncLog, "File Doesn't Exist Exception  : " + localFile);
            // An editor that saves by deleting and writing anew leaves a moment without the
            // file: the folder goes only once it has been left alone.
            if (idleLongEnough(editFolder, info.modified, minutes))
                removals.push_back(DelInfo{entry, info.name});
            return;
        }
        std::string checksum;
        if (!Ombrix::Util::getFileCRC(localFile, checksum, 0, -1) || checksum.empty()) {
            syncLog.warning("Quick edit: no checksum for " + localFile + ", looked at again next pass");
            return;
        }
        if (checksum == info.checksum) {
            if (idleLongEnough(editFolder, info.modified, minutes)) {
                OMBRIX_TRACE(syncLog,
                             "Adding to Delete List for : " + localFile + " Last Changed: " + std::to_string(minutes));
                removals.push_back(DelInfo{entry, info.name});
            } else {
                OMBRIX_TRACE(syncLog, "No Checksum Change Detected, Skipping : " + localFile +
                                          " Last Changed: " + std::to_string(minutes));
            }
            return;
        }
        saveBack(editFolder, info, localFile, login);
    } catch (const Poco::Exception& e) {
        OMBRIX_TRACE(syncLog, "Unexpected Exception  : " + localFile + " " + e.displayText());
    } catch (const std::exception& e) {
        OMBRIX_TRACE(syncLog, "Unexpected Exception  : " + localFile + " " + e.what());
    }
}

void FSWebEditWorker::saveBack(const std::string& editFolder, QuickEditInfo& info, const std::string& localFile,
                               PassLogin& login)
{
    Poco::Logger& syncLog = log();
    // Size, time and checksum of what is sent, taken before it is sent: a save during the upload
    // then differs from what is recorded and goes up at the next pass.
    const Poco::File file(localFile);
    const Poco::UInt64 size = static_cast<Poco::UInt64>(file.getSize());
    const Poco::Int64 modified = file.getLastModified().utcTime();
    std::string checksum;
    if (!Ombrix::Util::getFileCRC(localFile, checksum, 0, -1) || checksum.empty()) {
        syncLog.warning("Quick edit: no checksum for " + localFile + ", looked at again next pass");
        return;
    }

    if (login.state == PassLogin::State::NotTried) {
        login.connector = std::make_unique<Ombrix::OmbrixConnector>(currentSettings(), true, "Quick Edit");
        if (options.prepareConnector)
            options.prepareConnector(*login.connector);
        const EndpointLogin::Result result = EndpointLogin::authenticate(
            *login.connector, "Authentication Failed or bad 2FA code or Dev Code Invalid");
        login.state = result == EndpointLogin::Result::Ok ? PassLogin::State::Ok : PassLogin::State::Failed;
        if (result == EndpointLogin::Result::NoAnswer) {
            OMBRIX_TRACE(syncLog, "Failed Login to save file back : " + info.path + " from " + localFile);
            uiPostEvent(SHOW_NOTIFICATION, "Failed Login to save edited file", 0);
        }
    }
    if (login.state != PassLogin::State::Ok)
        return; // told once this pass; the edit information stays, so the next pass tries again
    Ombrix::OmbrixConnector& connector = *login.connector;

    // Nobody's edit is overwritten unseen: the save goes over the server's copy only while that
    // is still what was downloaded (or last uploaded); otherwise it goes beside it.
    const std::string previousTarget = info.target();
    const QuickEditServerCopy server = QuickEditServerCopy::lookUp(connector, info.path, previousTarget);
    if (server.state == QuickEditServerCopy::State::NoAnswer) {
        OMBRIX_TRACE(syncLog, "Cannot check the server copy before saving : " + info.path + " from " + localFile);
        uiPostEvent(SHOW_NOTIFICATION, info.name + " error saving to cloud", 0);
        return;
    }
    std::string target = previousTarget;
    const bool conflict = server.state == QuickEditServerCopy::State::Present && !server.unchangedFor(info);
    if (conflict) {
        const RecordList settings = currentSettings();
        const std::string friendly =
            getValidFriendlyName(recordValue(settings.empty() ? RecordMap() : settings.front(), "friendlyname"));
        const std::string time = conflictCopyTimeNow();
        target.clear();
        bool unanswered = false;
        for (int counter = 1; counter <= kMostConflictNames && target.empty(); ++counter) {
            const std::string candidate = conflictCopyName(info.name, friendly, time, counter);
            if (candidate.empty())
                break; // no name of that form fits
            const QuickEditServerCopy taken = QuickEditServerCopy::lookUp(connector, info.path, candidate);
            if (taken.state == QuickEditServerCopy::State::Missing)
                target = candidate;
            else if (taken.state == QuickEditServerCopy::State::NoAnswer) {
                unanswered = true;
                break;
            }
        }
        if (target.empty()) {
            // Nothing was sent: the save stays and is tried again at the next pass.
            syncLog.error((unanswered ? "Quick edit: no answer while looking for a conflict name for "
                                      : "Quick edit: no free conflict name for ") +
                          info.path + "/" + info.name);
            uiPostEvent(SHOW_NOTIFICATION, info.name + " error saving to cloud", 0);
            return;
        }
        syncLog.warning("Quick edit: " + info.path + "/" + previousTarget +
                        " changed on the server since it was opened; the edit goes up as " + target);
    }

    std::string error;
    if (!uploadAs(connector, info, localFile, target, error)) {
        OMBRIX_TRACE(syncLog, "You do not have permission to write to this file on the network. Please check with "
                              "your system administrator. Error saving file upload in path : " +
                                  info.path + " from " + localFile + " " + error);
        uiPostEvent(SHOW_NOTIFICATION, info.name + " error saving to cloud", 0);
        return;
    }
    OMBRIX_TRACE(syncLog, "Uploaded File OK: " + info.path + " from " + localFile);

    // The next save is checked against what the server shows now. Without an answer it stays
    // unknown, and the next save's look compares the server's copy with what was sent here.
    const QuickEditServerCopy after = QuickEditServerCopy::lookUp(connector, info.path, target);
    info.size = size;
    info.modified = modified;
    info.checksum = checksum;
    info.uploadName = target;
    info.serverSize = after.state == QuickEditServerCopy::State::Present ? after.size : -1;
    info.serverModified = after.state == QuickEditServerCopy::State::Present ? after.modified : -1;
    if (!info.write(editFolder)) {
        OMBRIX_TRACE(syncLog, "Error saving edit info in path : " + editFolder);
        uiPostEvent(SHOW_NOTIFICATION, info.name + " error saving edit info", 0);
        return;
    }
    if (conflict)
        uiPostEvent(SHOW_NOTIFICATION,
                    info.name + " was changed on the cloud meanwhile; your edit was saved to cloud as " + target, 0);
    else
        uiPostEvent(SHOW_NOTIFICATION, info.name + " saved to cloud", 0);
}

bool FSWebEditWorker::uploadAs(Ombrix::OmbrixConnector& connector, const QuickEditInfo& info,
                               const std::string& localFile, const std::string& uploadName, std::string& error)
{
    if (uploadName == info.name)
        return connector.uploadFile(info.path, localFile, error, "explorer", 0);
    // The connector sends a file under its own name: a private copy carries the other one.
    StagingFolder staging;
    if (!staging.made()) {
        error = "no staging folder for the upload";
        return false;
    }
    const std::string copy = staging.path() + "/" + uploadName;
    std::error_code ec;
    std::filesystem::copy_file(localFile, copy, ec);
    if (ec) {
        error = "cannot stage the upload: " + ec.message();
        return false;
    }
    // The copy goes up with the edit's own time, as the file itself would: should the look after
    // the upload get no answer, the next save still knows this upload by its size and time.
    const auto editTime = std::filesystem::last_write_time(localFile, ec);
    if (!ec)
        std::filesystem::last_write_time(copy, editTime, ec);
    return connector.uploadFile(info.path, copy, error, "explorer", 0);
}

bool FSWebEditWorker::idleLongEnough(const std::string& editFolder, Poco::Int64 storedModified,
                                     Poco::Int64& minutes) const
{
    // The latest sign of life: the recorded download or upload, and any change to the folder, the
    // file's folder (an editor's lock or backup file) or the file.
    Poco::Timestamp latest(0);
    if (storedModified > 0)
        latest = Poco::Timestamp::fromUtcTime(storedModified);
    for (const std::string& path : {editFolder, QuickEditInfo::fileFolder(editFolder)}) {
        Poco::Timestamp at;
        if (modifiedAt(path, at))
            latest = std::max(latest, at);
    }
    std::error_code ec;
    for (const auto& item : std::filesystem::directory_iterator(QuickEditInfo::fileFolder(editFolder), ec)) {
        Poco::Timestamp at;
        if (modifiedAt(item.path().string(), at))
            latest = std::max(latest, at);
    }
    const Poco::Timestamp::TimeDiff idle = Ombrix::Clock::current().now() - latest;
    minutes = idle / Poco::Timespan::MINUTES;
    return idle >= options.removeAfter.totalMicroseconds();
}

void FSWebEditWorker::removeFolders(const std::vector<DelInfo>& removals)
{
    Poco::Logger& syncLog = log();
    for (const DelInfo& removal : removals) {
        const std::string editFolder = webEditFolder + "/" + removal.folderName;
        // Never while an editor still has the document (or anything beside it) open.
        if (options.inUse(editFolder)) {
            OMBRIX_TRACE(syncLog, "Quick Edit Folder still in use, kept : " + editFolder);
            continue;
        }
        if (!removal.fileName.empty()) {
            QuickEditInfo info;
            info.name = removal.fileName;
            const std::string file = info.filePath(editFolder);
            try {
                Poco::File target(file);
                if (target.exists())
                    target.remove();
                OMBRIX_TRACE(syncLog, "[*****] Removed Quick Edit File : " + file);
            } catch (const Poco::Exception&) {
                OMBRIX_TRACE(syncLog, "Failed Deleting, Skipping : " + file);
                continue;
            }
        }
        if (greedyRecursiveWipe(editFolder))
            OMBRIX_TRACE(syncLog, "[*****] Removed Quick Edit Folder : " + editFolder);
        else
            OMBRIX_TRACE(syncLog, "Failed Deleting Quick Edit Folder, Skipping : " + editFolder);
    }
}

} // namespace Ombrix::Sync
