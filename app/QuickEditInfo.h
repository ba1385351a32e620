#pragma once

#include <Poco/Types.h>

#include <string>

namespace Ombrix::Sync {

// What the client knows of one quick edit, kept in "editinfo.xml" of its edit folder.
//
// Layout of an edit folder (one per quick edit, named by a random UUID, owner-only):
//   <edit folder>/editinfo.xml      this record
//   <edit folder>/file/<name>       the downloaded file, under its server name
// The file lives one folder down so that no server name, "editinfo.xml" included, can collide with
// the record; editors put their lock and backup files beside the file, never beside the record.
struct QuickEditInfo {
    enum class ReadResult {
        Ok,
        Unreadable,  // no record, not a folder, or a file that does not parse
        MissingName, // no "name"
        Malformed,   // a value that cannot be meant (wrong type, a name that is no single component)
        MissingKeys  // "path", "size", "checksum" or "modified" absent
    };

    std::string path;              // the server folder that holds the file ("/" at the top)
    std::string name;              // the file's name there
    Poco::UInt64 size = 0;         // the local file's size after the download or the last upload
    Poco::Int64 modified = 0;      // its modification time then, as a UTC time value
    std::string checksum;          // its checksum then (never empty once written)
    // Where saves go on the server: the file's own name, or the conflict copy that an earlier save
    // had to be put under because the server's copy had changed meanwhile.
    std::string uploadName;
    // What the server showed of that file when it was last downloaded or uploaded (-1: unknown,
    // the look got no answer). A save goes over it only while the server still shows exactly this,
    // or, while unknown, the size and time of what was last sent (QuickEditServerCopy::unchangedFor).
    Poco::Int64 serverSize = -1;
    Poco::Int64 serverModified = -1; // seconds since 1970

    static const char* const kInfoName;   // "editinfo.xml"
    static const char* const kFileFolder; // "file"

    static std::string infoPath(const std::string& editFolder);
    static std::string fileFolder(const std::string& editFolder);
    std::string filePath(const std::string& editFolder) const;
    // The name saves are uploaded under (the file's own name unless a conflict redirected them).
    const std::string& target() const { return uploadName.empty() ? name : uploadName; }

    // Reads the record of an edit folder; on anything but Ok the fields are unspecified.
    ReadResult read(const std::string& editFolder);
    // Writes it atomically, owner-only. False when it could not be written.
    bool write(const std::string& editFolder) const;
};

// True for a name that is one path component: not empty, not "." or "..", without "/" or NUL.
bool isSingleComponent(const std::string& name);

} // namespace Ombrix::Sync
