#pragma once

#include <FSSyncRecord.h>
#include <RecordMap.h>

#include <Poco/Types.h>

#include <string>

namespace Ombrix::Sync {

struct FileState;

// Whether a local file still is the version a sync record describes: the same size and, by the
// settings "checkmodtime" (on unless set to "0") and "checkcrc" (off unless "1"), the same file
// time and checksum. The scan uses it to find local changes; applying a server delta uses it
// before it replaces, moves or deletes a local file, so that an edit no scan has seen yet is
// never taken for the synchronised version.
class UnchangedFileTest {
public:
    explicit UnchangedFileTest(const RecordList& settings);

    bool unchanged(const FSSyncRecord& record, const std::string& path, Poco::Int64 size, Poco::Int64 modified) const;
    // The same before a local file is replaced, moved or deleted: with "checkcrc" on, the checksum
    // must agree too even when the time does, and a checksum that cannot be read keeps the file.
    bool unchangedBeforeReplacing(const FSSyncRecord& record, const std::string& path, Poco::Int64 size,
                                  Poco::Int64 modified) const;

    // The file time of a record to the microsecond (`modified` a UTC time value), marked when the
    // time alone cannot tell a later edit from this version: the file's time is not before the
    // second in which it is recorded (a file system of whole seconds, or an edit within the same
    // tick, gives an edit made right after the same time). The checksum then has to be kept.
    static std::string fineFileTime(Poco::Int64 modified);
    static bool contentMustDecide(const std::string& fineTime);
    // Records the file time (and, where it must decide or "checkcrc" is on, the checksum) of the
    // file at `path` as it is now in `record`; false when it cannot be read. `known`: a look at
    // the file taken by the caller since its last change, which then stands for it.
    static bool recordFileState(FSSyncRecord& record, const std::string& path, bool withChecksum,
                                const FileState* known = nullptr);

    // The file time a record was last known with: the one stored with it or, where none was
    // (records made before times were kept), the record's own modification time. Without it a
    // same-size edit of such a file would never be seen.
    static std::string recordedFileTime(const FSSyncRecord& record);

private:
    mutable RecordList compareSettings_;
};

} // namespace Ombrix::Sync
