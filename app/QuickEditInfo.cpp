/*
 * Reads and writes the quick-edit record through a VariantRow keyed by the constants below. read
 * checks every value before it takes it, so a record on disk can never yield a name with a
 * separator or a negative size. write leaves out the optional keys whose value read would treat as
 * absent.
 */
#include "QuickEditInfo.h"

#include "VariantRow.h"

namespace Ombrix::Sync {

namespace {

using Ombrix::Data::VariantField;
using Ombrix::Data::VariantRow;

const char* const kPath = "path";
const char* const kName = "name";
const char* const kSize = "size";
const char* const kModified = "modified";
const char* const kChecksum = "checksum";
const char* const kUploadName = "uploadname";
const char* const kServerSize = "serversize";
const char* const kServerModified = "servermodified";

// Only a non-negative Int or Int64, or any UInt64, counts as a number, so a stored -1 in a size or
// time makes the record Malformed instead of being taken.
bool isNumber(const VariantField& field)
{
    switch (field.type()) {
    case VariantField::Type::Int:
    case VariantField::Type::Int64:
        return field.getInt64() >= 0;
    case VariantField::Type::UInt64:
        return true;
    default:
        return false;
    }
}

} // namespace

const char* const QuickEditInfo::kInfoName = "editinfo.xml";
const char* const QuickEditInfo::kFileFolder = "file";

// The NUL check matters because a std::string can hold a NUL that would cut the path short once it
// is passed on as c_str().
bool isSingleComponent(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string QuickEditInfo::infoPath(const std::string& editFolder)
{
    return editFolder + "/" + kInfoName;
}

std::string QuickEditInfo::fileFolder(const std::string& editFolder)
{
    return editFolder + "/" + kFileFolder;
}

std::string QuickEditInfo::filePath(const std::string& editFolder) const
{
    return fileFolder(editFolder) + "/" + name;
}

QuickEditInfo::ReadResult QuickEditInfo::read(const std::string& editFolder)
{
    VariantRow row;
    if (!row.read(infoPath(editFolder)))
        return ReadResult::Unreadable;
    const VariantField* nameField = row.find(kName);
    if (!nameField)
        return ReadResult::MissingName;
    // The name becomes part of a local path: anything but one plain component is not ours.
    if (nameField->type() != VariantField::Type::String || !isSingleComponent(nameField->getString()))
        return ReadResult::Malformed;
    name = nameField->getString();
    // All four keys must be present before any type is checked, so a record lacking one reads
    // MissingKeys even when another value also has the wrong type.
    for (const char* key : {kPath, kSize, kChecksum, kModified}) {
        if (!row.hasField(key))
            return ReadResult::MissingKeys;
    }
    const VariantField& pathField = row[kPath];
    const VariantField& checksumField = row[kChecksum];
    if (pathField.type() != VariantField::Type::String || checksumField.type() != VariantField::Type::String ||
        checksumField.getString().empty() || !isNumber(row[kSize]) || !isNumber(row[kModified]))
        return ReadResult::Malformed;
    path = pathField.getString();
    checksum = checksumField.getString();
    size = row[kSize].getUInt64();
    modified = row[kModified].getInt64();

    // uploadName is cleared first so that a record without the key leaves it empty, even on an
    // object filled by an earlier read.
    uploadName.clear();
    if (const VariantField* f = row.find(kUploadName)) {
        if (f->type() != VariantField::Type::String || !isSingleComponent(f->getString()))
            return ReadResult::Malformed;
        uploadName = f->getString();
    }
    serverSize = -1;
    serverModified = -1;
    const VariantField* sizeField = row.find(kServerSize);
    const VariantField* timeField = row.find(kServerModified);
    // The server look counts only as a pair: a record with just one of the two keys leaves both at
    // -1 (unknown) rather than being Malformed.
    if (sizeField && timeField) {
        if (!isNumber(*sizeField) || !isNumber(*timeField))
            return ReadResult::Malformed;
        serverSize = sizeField->getInt64();
        serverModified = timeField->getInt64();
    }
    return ReadResult::Ok;
}

bool QuickEditInfo::write(const std::string& editFolder) const
{
    VariantRow row;
    row[kPath] = VariantField(path);
    row[kName] = VariantField(name);
    row[kSize] = VariantField(size);
    // A negative time is stored as 0, because read would refuse a negative one as Malformed.
    row[kModified] = VariantField(static_cast<Poco::UInt64>(modified < 0 ? 0 : modified));
    row[kChecksum] = VariantField(checksum);
    // An upload name equal to the file name is left out, since target() falls back to the name
    // when uploadName is empty.
    if (!uploadName.empty() && uploadName != name)
        row[kUploadName] = VariantField(uploadName);
    if (serverSize >= 0 && serverModified >= 0) {
        row[kServerSize] = VariantField(serverSize);
        row[kServerModified] = VariantField(serverModified);
    }
    return row.write(infoPath(editFolder));
}

} // namespace Ombrix::Sync
