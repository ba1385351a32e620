#pragma once

#include "FOOfflineEntry.h"
#include "FOOfflineJobData.h"

#include "FSActivity.h"
#include "TemporaryNoteDB.h"

#include <map>
#include <string>
#include <vector>

namespace Ombrix::Sync {

// The job database "offline.db": the folder jobs (OFFLINEFOLDERS), the local files and folders
// the job runs have recorded (OBJECT), the activity list of the job runs (ACTIVITY), the notes of
// the hidden names the runs make in the job folders (TEMPNOTES, see TemporaryNotes) and the schema
// version (VERSION).
//
// Every operation holds the base's recursive mutex for its whole run, binds every value it hands
// to SQL, logs SQL errors on the logger "Sync" and answers with its failure value; with no open
// database it does nothing and answers the same way.
class FOOfflineDB : public TemporaryNoteDB {
public:
    using JobList = std::vector<FOOfflineJobDataPtr>;
    using EntryList = std::vector<FOOfflineEntryPtr>;
    using EntryMap = std::map<std::string, FOOfflineEntryPtr>;
    using ChildNames = std::multimap<std::string, std::string>;   // parent path to name

    // A delete below a folder compacts the file only when it removed at least this many rows:
    // the job run deletes folder by folder, and rewriting the whole file each time would hold
    // every other user of the database for nothing.
    static constexpr int kVacuumAfterRows = 1000;

    FOOfflineDB();
    ~FOOfflineDB() override;

    // Compacts the file; a refusal (another connection reading, say) is logged and answered
    // false, and leaves the data as it was.
    bool vacuumAll();

    // Jobs, keyed by their local folder.
    bool FOAddJobRecord(const FOOfflineJobData& job);
    // False, writing nothing, when no job has that local folder.
    bool FOUpdateJobRecord(const FOOfflineJobData& job);
    // The job's row and its entries go together or not at all; its activities stay.
    bool FODeleteJobRecord(const FOOfflineJobData& job);
    void FODeleteRecordsForJobRecord(const std::string& localLinkPath);
    // Empties the jobs, the entries and the activities; the version stays. False when any of them
    // could not be emptied (the others are emptied all the same).
    bool deleteAllJobRecords();
    // Moves every job whose local folder is oldFolder or lies below it (whole path components),
    // except backup jobs, to the same place below newFolder, with its entries, in one
    // transaction: all of them or none. Jobs elsewhere are untouched. Answers how many jobs
    // moved, or -1 when nothing changed because of an error.
    int rekeyJobFolders(const std::string& oldFolder, const std::string& newFolder);
    FOOfflineJobDataPtr getFOJobRecord(const std::string& localLinkPath);
    void getAllFOJobRecord(JobList& jobs);
    // Entries of type 1 count as files (with their sizes), every other type as folders.
    void getFOJobRecordStats(const std::string& localLinkPath, int& files, int& folders, long& bytes);

    // Entries, keyed by their local full path.
    bool FOAddRecord(const FOOfflineEntry& entry);
    // False, writing nothing, when no entry has that full path.
    bool FOUpdateRecord(const FOOfflineEntry& entry);
    bool FODeleteRecord(const FOOfflineEntry& entry);
    FOOfflineEntryPtr getFORecord(const std::string& fullPath);
    // The entries whose parent is exactly the folder.
    void getFOChildren(const std::string& folder, EntryList& entries);
    // Every entry of every job, into the map by full path (a key already there keeps its entry)
    // and as (parent, name) into the multimap. Neither container is emptied first.
    void getFOCachedFullPathList(EntryMap& entries, ChildNames& children);
    // The entries of everything beneath the folder, at any depth, matched by whole path
    // components; the folder's own entry stays.
    void FODeleteChildren(const std::string& folder);

    // Activity list of the job runs.
    bool activityAdd(const FSActivityPtr& activity);
    // mode -1: everything but errors and upload errors; -2: those two; else that one type.
    // Appends up to 500 entries, newest first, their paths relative to base where inside it.
    bool activityCollectionGet(std::vector<FSActivityPtr>& list, const std::string& base, int mode);
};

// The path relative to base when path is base itself ("") or lies beneath it ("a/b.txt" for
// base + "/a/b.txt"); any other path unchanged. A trailing "/" of base is ignored.
std::string relativePath(const std::string& base, const std::string& path);

} // namespace Ombrix::Sync
