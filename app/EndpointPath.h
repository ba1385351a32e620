#pragma once

#include <Poco/Net/HTTPServerRequest.h>

#include <string>

namespace Ombrix::Sync {

class FSAppRunner;

// The "path" of an endpoint request and where it lies.
class EndpointPath {
public:
    // A local path as the sync folder sees it.
    struct Location {
        bool inside = false;      // begins with the sync folder and "/"; otherwise ignored
        std::string relative;     // the text after the sync folder and "/"
        std::string serverPath;   // what it maps to on the server; empty: no server folder
    };

    // The decoded "path" value of the request's query ("+" and percent escapes decoded; a body is
    // never read). Throws Poco::NotFoundException when the query has none.
    static std::string readPath(const Poco::Net::HTTPServerRequest& request);
    // Where `path` lies. Throws Poco::InvalidArgumentException for a path that begins with the
    // sync folder but is not longer than it.
    static Location locate(FSAppRunner& runner, const std::string& path);
};

} // namespace Ombrix::Sync
