#pragma once

#include <Poco/Timestamp.h>
#include <Poco/Types.h>

#include <string>
#include <sys/stat.h>

namespace Ombrix::Sync {

// A regular file's size and modification time as one look at it found them, exact to the
// nanosecond, so that two looks tell whether the file changed in between.
struct FileState {
    bool exists = false;
    Poco::Int64 size = 0;
    // UTC time value (100-nanosecond units since 1582-10-15), as the scan compares it.
    Poco::Int64 modified = 0;
    long long seconds = 0;
    long nanoseconds = 0;
    unsigned long long inode = 0;

    // The file at `path` (not following a link); `exists` false for anything but a regular file.
    static FileState of(const std::string& path)
    {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            return FileState();
        return from(st);
    }

    // The same from a look (`lstat`) already taken.
    static FileState from(const struct stat& st)
    {
        FileState state;
        if (!S_ISREG(st.st_mode))
            return state;
        state.exists = true;
        state.size = static_cast<Poco::Int64>(st.st_size);
        state.seconds = static_cast<long long>(st.st_mtim.tv_sec);
        state.nanoseconds = st.st_mtim.tv_nsec;
        state.inode = static_cast<unsigned long long>(st.st_ino);
        const Poco::Timestamp stamp(static_cast<Poco::Timestamp::TimeVal>(st.st_mtim.tv_sec) * 1000000 +
                                    st.st_mtim.tv_nsec / 1000);
        state.modified = stamp.utcTime();
        return state;
    }

    bool operator==(const FileState& other) const
    {
        return exists == other.exists && size == other.size && seconds == other.seconds &&
               nanoseconds == other.nanoseconds && inode == other.inode;
    }
};

} // namespace Ombrix::Sync
