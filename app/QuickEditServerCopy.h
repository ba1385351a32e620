#pragma once

#include <Poco/Types.h>

#include <string>

namespace Ombrix {
class OmbrixConnector;
}

namespace Ombrix::Sync {

struct QuickEditInfo;

// What the server's listing shows of one file, so that a save never goes over a copy that changed
// on the server after it was downloaded.
struct QuickEditServerCopy {
    enum class State {
        NoAnswer, // the listing could not be had: nothing is known
        Missing,  // the folder was listed and holds no file of that name
        Present
    };
    State state = State::NoAnswer;
    Poco::Int64 size = -1;
    Poco::Int64 modified = -1; // seconds since 1970

    // Lists `folder` through the logged-in connector and picks the file `name` from it.
    static QuickEditServerCopy lookUp(Ombrix::OmbrixConnector& connector, const std::string& folder,
                                      const std::string& name);

    // The file is there and shows exactly this size and time.
    bool matches(Poco::Int64 knownSize, Poco::Int64 knownModified) const
    {
        return state == State::Present && knownSize >= 0 && size == knownSize && modified == knownModified;
    }
    // The file is there and still what the edit last had there: what the server showed then, or,
    // where that look got no answer, the size and time of the copy the edit last sent (an upload
    // carries the file's time). A look that got no answer is no sign of a change: only a server
    // that now shows something else is one.
    bool unchangedFor(const QuickEditInfo& info) const;
};

} // namespace Ombrix::Sync
