/*
 * Reads the "path" query value of an endpoint request and places a local path against the sync
 * folder. A path inside the folder is mapped to its server path, using the account of the runner's
 * first settings map and its network folder name.
 */
#include "EndpointPath.h"

#include "CloudPath.h"
#include "FSAppRunner.h"
#include "FSSyncDB.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>

namespace Ombrix::Sync {

std::string EndpointPath::readPath(const Poco::Net::HTTPServerRequest& request)
{
    // A GET request of the same target: only its query is read, whatever the caller's method.
    const Poco::Net::HTTPRequest queryOnly(Poco::Net::HTTPRequest::HTTP_GET, request.getURI());
    const Poco::Net::HTMLForm form(queryOnly);
    if (!form.has("path"))
        throw Poco::NotFoundException("no \"path\" in the query");
    return form.get("path");
}

EndpointPath::Location EndpointPath::locate(FSAppRunner& runner, const std::string& path)
{
    Location where;
    const std::string syncFolder = runner.getSyncFolder();
    // A prefix test. With the sync folder "/home/u/Sync", "/home/u/Other" is returned as not
    // inside.
    if (path.compare(0, syncFolder.size(), syncFolder) != 0)
        return where;
    // Exactly "/home/u/Sync" (or a path no longer than it) names nothing inside, so it throws.
    if (path.size() <= syncFolder.size())
        throw Poco::InvalidArgumentException("the path names no item inside the sync folder", path);
    // "/home/u/Sync2/a" shares the prefix but has '2' next, so it is outside; "/home/u/Sync/a"
    // gives relative "a".
    if (path[syncFolder.size()] != '/')
        return where;
    where.inside = true;
    where.relative = path.substr(syncFolder.size() + 1);
    const std::string account = recordValue(runner.getSettings().front(), "profile");
    where.serverPath = CloudPath::translateToRemotePath(account, FSSyncDB::convertToStdPath(where.relative),
                                                       runner.getNetworkFolderName(), false);
    return where;
}

} // namespace Ombrix::Sync
