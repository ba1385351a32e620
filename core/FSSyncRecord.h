#pragma once

#include "DataSyncRecord.h"
#include "RawData.h"
#include "RecordMap.h"
#include "VariantRow.h"

#include <Poco/Types.h>
#include <Poco/UUID.h>

#include <memory>
#include <string>

namespace Poco::XML {
class Element;
}

namespace Ombrix::Sync {

// One synchronised file or folder: where it lives on the server and inside the local sync
// folder, its size, time, attributes and flags, and the local checksum and file time that let
// the scan recognise an unchanged file. Identity and versions live in the framework base.
class FSSyncRecord : public Ombrix::DataSync::DataSyncRecord {
public:
    // type -1 (not set), texts empty, size and modified 0.
    FSSyncRecord();
    // What the local scan found; versions and peers are the framework's initial values.
    FSSyncRecord(const Poco::UUID& id, int type, const std::string& name, const std::string& parent,
                 const std::string& fullPath, Poco::Int64 size, Poco::Int64 modified,
                 const std::string& attribs, const std::string& flags, const std::string& friendlyName,
                 const std::string& syncFolderPath, const std::string& localParent,
                 const std::string& localFullPath);
    // A database row: the base part is taken whole.
    FSSyncRecord(const Ombrix::DataSync::DataSyncRecord& base, int type, const std::string& name,
                 const std::string& parent, const std::string& fullPath, Poco::Int64 size,
                 Poco::Int64 modified, const std::string& attribs, const std::string& flags,
                 const std::string& friendlyName, const std::string& syncFolderPath,
                 const std::string& localParent, const std::string& localFullPath,
                 const std::string& fileCRC, const std::string& fileModTime);
    FSSyncRecord(const FSSyncRecord& other) = default;
    FSSyncRecord& operator=(const FSSyncRecord& other) = default;
    FSSyncRecord(FSSyncRecord&& other) = default;
    FSSyncRecord& operator=(FSSyncRecord&& other) = default;
    ~FSSyncRecord() override;

    Ombrix::Data::RawDataPtr toRawData() override;
    void fromRawData(Ombrix::Data::RawDataPtr& data) override;

    virtual int getType();
    virtual void setType(int value);
    virtual std::string& getName();
    virtual void setName(const std::string& value);
    virtual std::string& getParent();
    virtual void setParent(const std::string& value);
    virtual std::string& getLocalParent();
    virtual void setLocalParent(const std::string& value);
    virtual std::string& getFullPath();
    virtual void setFullPath(const std::string& value);
    virtual std::string& getLocalFullPath();
    virtual void setLocalFullPath(const std::string& value);
    virtual Poco::Int64 getSize();
    virtual void setSize(Poco::Int64 value);
    virtual Poco::Int64 getModified();
    virtual void setModified(Poco::Int64 value);
    virtual std::string& getAttribs();
    virtual void setAttribs(const std::string& value);
    virtual std::string& getFlags();
    virtual void setFlags(const std::string& value);
    virtual std::string& getFriendlyName();
    virtual void setFriendlyName(const std::string& value);
    virtual std::string& getSyncFolderPath();
    virtual void setSyncFolderPath(const std::string& value);
    virtual std::string& getFileCRC();
    virtual void setFileCRC(const std::string& value);
    virtual std::string& getFileModTime();
    virtual void setFileModTime(const std::string& value);

    void setIsDeleted(bool deleted);

    // Fills this record from one record of a server delta. False (after one log line on
    // "Sync") when the record is unusable; members set before the failing step keep their
    // new values. Never throws.
    bool fromSAXRecord(const std::string& profile, const std::string& syncFolder, RecordMap record,
                       const std::string& networkFolderName);
    // The same, telling why a record was refused (the text of the log line; empty on success),
    // so that whoever merges a delta can skip that one record with an activity entry and go on
    // with the rest.
    bool fromSAXRecord(const std::string& profile, const std::string& syncFolder, RecordMap record,
                       const std::string& networkFolderName, std::string& failure);

    // The same from the child elements of one record element. Every identity, version, peer,
    // type, name and full path element must be there with text; parent, size, modified,
    // attributes, flags and friendly name are read only when present. The time is read for
    // folders too, there is no skip rule, paths keep out of the network folder, and an entry
    // outside the account's trees keeps an empty local path. A null element is refused.
    bool fromXMLRecord(const std::string& profile, const std::string& syncFolder, const Poco::XML::Element* record,
                       const std::string& networkFolderName);

    // Raw form: the nine FS keys plus the base's own; the sync folder, both local paths,
    // checksum and file time are not part of it.
    Ombrix::Data::VariantRow saveFSRecord();
    void loadFSRecord(Ombrix::Data::VariantRow& row);

private:
    // Which reader fills the record: the delta reader (every key read, empty when missing) or
    // the element reader (optional keys only when present); see the two callers.
    struct ReadRules;
    bool fill(const std::string& profile, const std::string& syncFolder, const RecordMap& record,
              const std::string& networkFolderName, const ReadRules& rules, std::string& failure);

public:
    int type = -1;
    std::string name;
    std::string parent;
    std::string fullPath;
    Poco::Int64 size = 0;
    Poco::Int64 modified = 0;   // 100 ns since 1582-10-15 UTC; 0 when not set
    std::string attribs;
    std::string flags;
    std::string friendlyName;
    std::string syncFolderPath;
    std::string localFullPath;
    std::string localParent;
    std::string fileCRC;
    std::string fileModTime;    // sortable UTC text
    // The same time to the microsecond: fileModTime + "." + six digits, and " check" when the
    // time cannot tell an edit from the recorded version (the file's time fell in the second it
    // was recorded, or its file system keeps whole seconds): fileCRC then holds the checksum
    // whatever "checkcrc" says. Empty when unknown; one that does not begin with fileModTime was
    // left by a version that did not keep it and is ignored.
    std::string fileModFine;
};

using FSSyncRecordPtr = std::shared_ptr<FSSyncRecord>;

} // namespace Ombrix::Sync
