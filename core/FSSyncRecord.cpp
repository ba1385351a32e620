/*
 * Builds FSSyncRecord objects from server data and stores them as variant rows. Both readers,
 * fromSAXRecord for a key-value map and fromXMLRecord for a DOM element, produce a RecordMap and
 * hand it to fill. With it goes a ReadRules set that decides which keys are optional, whether the
 * SKIP flag applies, whether folder times are read and how unmapped paths are treated. fill maps
 * server paths to native and local paths through CloudPath and refuses names and parents that
 * could leave the sync folder. saveFSRecord and loadFSRecord write and read nine fields plus the
 * base record's, and toRawData and fromRawData carry that row as a byte buffer.
 */
#include "FSSyncRecord.h"

#include "CloudPath.h"
#include "Exception.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/NumberParser.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/Node.h>

namespace Ombrix::Sync {

namespace {

const std::string SKIP_VALUE = "SKIP";
const char THOUSANDS_SEPARATOR = ',';

const std::string KEY_TYPE = "FSTYPE";
const std::string KEY_NAME = "FSNAME";
const std::string KEY_PARENT = "FSPARENT";
const std::string KEY_FULLPATH = "FSFULLPATH";
const std::string KEY_SIZE = "FSSIZE";
const std::string KEY_MODIFIED = "FSMODIFIED";
const std::string KEY_ATTRIBS = "FSATTRIBS";
const std::string KEY_FLAGS = "FSFLAGS";
const std::string KEY_FRIENDLY = "FSFRIENDLY";

Poco::Logger& syncLogger()
{
    return Poco::Logger::get("Sync");
}

// A name from the server becomes a file name inside the sync folder: it has to be exactly one
// harmless component. A skipped entry is never written, so it may come without a name.
bool isAcceptableName(const std::string& name, bool skipped)
{
    // Example: "a.txt" passes; ".", "..", "a/b" and a name holding a NUL byte are refused; an
    // empty name passes only for a skipped entry.
    if (name.empty())
        return skipped;
    return name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

} // namespace

FSSyncRecord::FSSyncRecord() = default;

// Takes only the id from the base; fileCRC, fileModTime and the remaining members keep their
// default values.
FSSyncRecord::FSSyncRecord(const Poco::UUID& id, int type, const std::string& name, const std::string& parent,
                           const std::string& fullPath, Poco::Int64 size, Poco::Int64 modified,
                           const std::string& attribs, const std::string& flags,
                           const std::string& friendlyName, const std::string& syncFolderPath,
                           const std::string& localParent, const std::string& localFullPath)
    : DataSyncRecord(id),
      type(type),
      name(name),
      parent(parent),
      fullPath(fullPath),
      size(size),
      modified(modified),
      attribs(attribs),
      flags(flags),
      friendlyName(friendlyName),
      syncFolderPath(syncFolderPath),
      localFullPath(localFullPath),
      localParent(localParent)
{
}

// Copies the whole DataSyncRecord base rather than only its id.
FSSyncRecord::FSSyncRecord(const Ombrix::DataSync::DataSyncRecord& base, int type, const std::string& name,
                           const std::string& parent, const std::string& fullPath, Poco::Int64 size,
                           Poco::Int64 modified, const std::string& attribs, const std::string& flags,
                           const std::string& friendlyName, const std::string& syncFolderPath,
                           const std::string& localParent, const std::string& localFullPath,
                           const std::string& fileCRC, const std::string& fileModTime)
    : DataSyncRecord(base),
      type(type),
      name(name),
      parent(parent),
      fullPath(fullPath),
      size(size),
      modified(modified),
      attribs(attribs),
      flags(flags),
      friendlyName(friendlyName),
      syncFolderPath(syncFolderPath),
      localFullPath(localFullPath),
      localParent(localParent),
      fileCRC(fileCRC),
      fileModTime(fileModTime)
{
}

FSSyncRecord::~FSSyncRecord() = default;

int FSSyncRecord::getType() { return type; }
void FSSyncRecord::setType(int value) { type = value; }
std::string& FSSyncRecord::getName() { return name; }
void FSSyncRecord::setName(const std::string& value) { name = value; }
std::string& FSSyncRecord::getParent() { return parent; }
void FSSyncRecord::setParent(const std::string& value) { parent = value; }
std::string& FSSyncRecord::getLocalParent() { return localParent; }
void FSSyncRecord::setLocalParent(const std::string& value) { localParent = value; }
std::string& FSSyncRecord::getFullPath() { return fullPath; }
void FSSyncRecord::setFullPath(const std::string& value) { fullPath = value; }
std::string& FSSyncRecord::getLocalFullPath() { return localFullPath; }
void FSSyncRecord::setLocalFullPath(const std::string& value) { localFullPath = value; }
Poco::Int64 FSSyncRecord::getSize() { return size; }
void FSSyncRecord::setSize(Poco::Int64 value) { size = value; }
Poco::Int64 FSSyncRecord::getModified() { return modified; }
void FSSyncRecord::setModified(Poco::Int64 value) { modified = value; }
std::string& FSSyncRecord::getAttribs() { return attribs; }
void FSSyncRecord::setAttribs(const std::string& value) { attribs = value; }
std::string& FSSyncRecord::getFlags() { return flags; }
void FSSyncRecord::setFlags(const std::string& value) { flags = value; }
std::string& FSSyncRecord::getFriendlyName() { return friendlyName; }
void FSSyncRecord::setFriendlyName(const std::string& value) { friendlyName = value; }
std::string& FSSyncRecord::getSyncFolderPath() { return syncFolderPath; }
void FSSyncRecord::setSyncFolderPath(const std::string& value) { syncFolderPath = value; }
std::string& FSSyncRecord::getFileCRC() { return fileCRC; }
void FSSyncRecord::setFileCRC(const std::string& value) { fileCRC = value; }
std::string& FSSyncRecord::getFileModTime() { return fileModTime; }
void FSSyncRecord::setFileModTime(const std::string& value) { fileModTime = value; }

void FSSyncRecord::setIsDeleted(bool deleted)
{
    // Stored as 1 or 0, matching the writers' test of isDeleted against 1.
    isDeleted = deleted ? 1 : 0;
}

bool FSSyncRecord::fromSAXRecord(const std::string& profile, const std::string& syncFolder, RecordMap record,
                                 const std::string& networkFolderName)
{
    // The refusal text is dropped; the overload taking failure returns it.
    std::string failure;
    return fromSAXRecord(profile, syncFolder, std::move(record), networkFolderName, failure);
}

struct FSSyncRecord::ReadRules {
    std::string prefix;        // begins every log line
    bool optionalKeys;         // parent, size, modified, attribs, flags, friendly only when present
    bool skipRule;             // "SKIP" in flags marks every path "SKIP"
    bool folderTime;           // a folder's time is read too
    bool noExternal;           // paths below the network folder are not mapped
    bool emptyLocalIsRefused;  // an entry outside the account's trees is refused
};

bool FSSyncRecord::fromSAXRecord(const std::string& profile, const std::string& syncFolder, RecordMap record,
                                 const std::string& networkFolderName, std::string& failure)
{
    // Delta reader: every key is read even when absent, SKIP applies, folder times are ignored,
    // and paths under the network folder are mapped. An entry whose full path maps to no local
    // path is refused.
    static const ReadRules rules{"fromSAXRecord", false, true, false, false, true};
    return fill(profile, syncFolder, record, networkFolderName, rules, failure);
}

bool FSSyncRecord::fromXMLRecord(const std::string& profile, const std::string& syncFolder,
                                 const Poco::XML::Element* element, const std::string& networkFolderName)
{
    // XML reader: an absent optional key leaves its field unchanged, SKIP in flags has no effect,
    // folder times are read, and paths below the network folder are not mapped. An empty local
    // path is allowed, and an unsafe full path is refused instead.
    static const ReadRules rules{"fromXMLRecord", true, false, true, true, false};
    // These must be present and non-empty before fill runs; the other keys are optional under
    // optionalKeys.
    static const char* const required[] = {"id",        "updateversion", "updatepeer", "createversion", "createpeer",
                                           "isdeleted", "type",          "name",       "fullpath"};
    Poco::Logger& logger = syncLogger();
    if (!element) {
        logger.trace("fromXMLRecord: no record element");
        return false;
    }
    // The element's children become the keys of the delta reader (the first of a repeated name).
    RecordMap record = makeRecordMap();
    // Only element children count; text, comments and attributes of the record element are
    // ignored.
    for (Poco::XML::Node* child = element->firstChild(); child; child = child->nextSibling()) {
        if (child->nodeType() == Poco::XML::Node::ELEMENT_NODE)
            record->emplace(child->localName(), child->innerText());
    }
    for (const char* key : required) {
        if (recordValue(record, key).empty()) {
            logger.trace(std::string("fromXMLRecord: missing or empty element ") + key);
            return false;
        }
    }
    std::string failure;
    return fill(profile, syncFolder, record, networkFolderName, rules, failure);
}

// Fills this record's members from record under rules and returns false, with failure set, at the
// first refusal. Members are assigned as they are read, so a refused record is left partly
// overwritten.
bool FSSyncRecord::fill(const std::string& profile, const std::string& syncFolder, const RecordMap& record,
                        const std::string& networkFolderName, const ReadRules& rules, std::string& failure)
{
    Poco::Logger& logger = syncLogger();
    failure.clear();
    const std::string& prefix = rules.prefix;
    // Every refusal is logged and handed to the caller in the same words.
    const auto refuse = [&](bool asError, const std::string& why) {
        failure = prefix + why;
        if (asError)
            logger.error(failure);
        else
            logger.trace(failure);
        return false;
    };
    // Whether the reader takes this key: always for the delta reader, when present for the other.
    const auto reads = [&](const char* key) { return !rules.optionalKeys || (record && record->count(key) > 0); };
    try {
        syncFolderPath = syncFolder;
        // An id that cannot be parsed throws; the catch below takes it as a Poco::Exception and
        // refuses the record as an error.
        id.parse(recordValue(record, "id"));
        const std::string idText = id.toString();

        // The separator lets a version such as "1,234" parse as 1234; any text that still fails
        // refuses the record at trace level.
        if (!Poco::NumberParser::tryParse64(recordValue(record, "updateversion"), updatedVersion,
                                            THOUSANDS_SEPARATOR)) {
            return refuse(false, "Bad Update Version for ID " + idText);
        }
        updatedPeer = recordValue(record, "updatepeer");
        if (!Poco::NumberParser::tryParse64(recordValue(record, "createversion"), createdVersion,
                                            THOUSANDS_SEPARATOR)) {
            return refuse(false, "Bad Create Version for ID " + idText);
        }
        createdPeer = recordValue(record, "createpeer");
        // Any integer is accepted here; writeRecord later stores every value other than 1 as 0.
        if (!Poco::NumberParser::tryParse(recordValue(record, "isdeleted"), isDeleted, THOUSANDS_SEPARATOR)) {
            return refuse(false, "Bad isDeleted for ID " + idText);
        }
        if (!Poco::NumberParser::tryParse(recordValue(record, "type"), type, THOUSANDS_SEPARATOR)) {
            return refuse(false, "Bad type for ID " + idText);
        }
        // Flags are read before the name check because a SKIP flag decides whether an empty name
        // passes.
        if (reads("flags"))
            flags = recordValue(record, "flags");
        name = recordValue(record, "name");

        // skipRule is set only for the delta reader, so for XML records a SKIP in flags is kept
        // but changes nothing here.
        const bool skipped = rules.skipRule && flags == SKIP_VALUE;
        if (!isAcceptableName(name, skipped)) {
            return refuse(true, " Bad name for ID " + idText);
        }

        // A skipped entry gets SKIP in all four path fields and no path translation.
        if (skipped) {
            parent = SKIP_VALUE;
            localParent = SKIP_VALUE;
            fullPath = SKIP_VALUE;
            localFullPath = SKIP_VALUE;
        } else {
            if (reads("parent")) {
                const std::string serverParent = recordValue(record, "parent");
                // An empty local parent is legitimate (entries at the top of a tree), so a parent
                // that only maps to nothing because it tries to climb must be caught here.
                if (!CloudPath::isSafePath(serverParent)) {
                    return refuse(true, " Unsafe Parent Path for ID " + idText);
                }
                // Example: a server parent of "/" gives an empty parent, while the local parent
                // still comes from translateToLocalPath.
                parent = serverParent == "/" ? std::string() : CloudPath::convertToNativePath(serverParent);
                localParent = CloudPath::convertToNativePath(
                    CloudPath::translateToLocalPath(profile, serverParent, networkFolderName, rules.noExternal));
            }

            const std::string serverFullPath = recordValue(record, "fullpath");
            // The delta reader does not check here; it refuses instead when the full path maps to
            // no local path.
            if (!rules.emptyLocalIsRefused && !CloudPath::isSafePath(serverFullPath)) {
                return refuse(true, " Unsafe Full Path for ID " + idText);
            }
            fullPath = CloudPath::convertToNativePath(serverFullPath);
            localFullPath = CloudPath::convertToNativePath(
                CloudPath::translateToLocalPath(profile, serverFullPath, networkFolderName, rules.noExternal));
            if (localFullPath.empty() && rules.emptyLocalIsRefused) {
                return refuse(true, " Empty Local Full Path trying to translate: " + serverFullPath + " with profile " +
                                        profile);
            }
        }

        if (reads("size") && !Poco::NumberParser::tryParse64(recordValue(record, "size"), size, THOUSANDS_SEPARATOR)) {
            return refuse(false, " Bad size for ID " + idText);
        }

        // A folder's time is not the server's business to set.
        if ((type == 1 || rules.folderTime) && reads("modified")) {
            int timeZoneDifferential = 0;
            const std::string modifiedText = recordValue(record, "modified");
            Poco::DateTime moment;
            // The server's layouts vary (one-digit months, fractions of a second, a "T" between
            // date and time): whatever the parser reads is taken. Only an empty text, or one it
            // reads as year 0 (text without digits), would stamp files with a nonsense time.
            if (modifiedText.empty() ||
                !Poco::DateTimeParser::tryParse(Poco::DateTimeFormat::SORTABLE_FORMAT, modifiedText, moment,
                                                timeZoneDifferential) ||
                moment.year() == 0)
                return refuse(true, " Bad modified time for ID " + idText + ": " + modifiedText);
            // Stored as Poco's UTC time value of the parsed moment.
            modified = moment.timestamp().utcTime();
        }

        // Like flags, attribs and friendly are overwritten only when reads() allows.
        if (reads("attribs"))
            attribs = recordValue(record, "attribs");
        if (reads("friendly"))
            friendlyName = recordValue(record, "friendly");
        return true;
    } catch (const Poco::Exception& e) {
        // A Poco exception, such as one from an unparseable id, refuses the record as an error
        // instead of propagating.
        return refuse(true, " Poco Exception caught : " + e.displayText() + " " + e.message());
    } catch (...) {
        return refuse(true, " Exception caught processing record");
    }
}

// Holds nine FSSyncRecord fields plus whatever saveBase adds. Local paths, syncFolderPath, fileCRC
// and file times are not written, so a later load leaves them as they were.
Ombrix::Data::VariantRow FSSyncRecord::saveFSRecord()
{
    Ombrix::Data::VariantRow row;
    row[KEY_TYPE] = Ombrix::Data::VariantField(type);
    row[KEY_NAME] = Ombrix::Data::VariantField(name);
    // Paths go into the row in standard form, and loadFSRecord converts them back to native.
    row[KEY_PARENT] = Ombrix::Data::VariantField(CloudPath::convertToStdPath(parent));
    row[KEY_FULLPATH] = Ombrix::Data::VariantField(CloudPath::convertToStdPath(fullPath));
    row[KEY_SIZE] = Ombrix::Data::VariantField(size);
    row[KEY_MODIFIED] = Ombrix::Data::VariantField(modified);
    row[KEY_ATTRIBS] = Ombrix::Data::VariantField(attribs);
    row[KEY_FLAGS] = Ombrix::Data::VariantField(flags);
    row[KEY_FRIENDLY] = Ombrix::Data::VariantField(friendlyName);
    saveBase(row);
    return row;
}

// Expects a row written by saveFSRecord; the base fields are loaded first.
void FSSyncRecord::loadFSRecord(Ombrix::Data::VariantRow& row)
{
    loadBase(row);
    type = row[KEY_TYPE].getInt();
    name = row[KEY_NAME].getString();
    parent = CloudPath::convertToNativePath(row[KEY_PARENT].getString());
    fullPath = CloudPath::convertToNativePath(row[KEY_FULLPATH].getString());
    size = row[KEY_SIZE].getInt64();
    modified = row[KEY_MODIFIED].getInt64();
    attribs = row[KEY_ATTRIBS].getString();
    flags = row[KEY_FLAGS].getString();
    friendlyName = row[KEY_FRIENDLY].getString();
}

Ombrix::Data::RawDataPtr FSSyncRecord::toRawData()
{
    const Ombrix::Data::VariantRow row = saveFSRecord();
    // The buffer is sized from the row before the row writes itself into it.
    auto data = std::make_shared<Ombrix::Data::RawData>(row.getSize());
    row.write(*data);
    return data;
}

void FSSyncRecord::fromRawData(Ombrix::Data::RawDataPtr& data)
{
    // A buffer that does not hold a row must not pass for a default record.
    if (!data)
        throw Ombrix::Exception("FSSyncRecord::fromRawData: no raw data");
    Ombrix::Data::VariantRow row;
    if (!row.read(*data))
        throw Ombrix::Exception("FSSyncRecord::fromRawData: unreadable raw data");
    loadFSRecord(row);
}

} // namespace Ombrix::Sync
