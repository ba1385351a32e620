/*
 * Makes a public share link for a local file. The path is mapped to its server path, a connector
 * logs in, and the link is read from the first record of the server's quickShare. The link goes to
 * the clipboard together with a notice. Any exception ends in 403; otherwise the caller gets the
 * XML-escaped link, which is empty when none was made.
 */
#include "CoreGetShareLink.h"

#include "EndpointLogin.h"
#include "EndpointPath.h"
#include "EndpointReply.h"
#include "FSAppRunner.h"
#include "FSWebServerWorker.h"
#include "UiEventSink.h"
#include "Util.h"

#include "ombrixcbfs_Network.h"

namespace Ombrix::Sync {

void CoreGetShareLink::handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    std::string link;
    try {
        const std::string path = EndpointPath::readPath(request);
        const EndpointPath::Location where = EndpointPath::locate(*gAppRunner, path);
        // A path outside the sync folder is answered with an empty link and no notice.
        if (where.inside) {
            // A file inside the folder without a server path gets the failure notice without any
            // login.
            if (!where.serverPath.empty()) {
                std::unique_ptr<Ombrix::OmbrixConnector> connector;
                // On a refused login the request ends here without the XML reply.
                if (!EndpointLogin::loginOrRefuse(
                        connector, "Authentication Failed or bad 2FA code or Bad Dev Auth Code", response))
                    return;
                RecordList shares;
                // A refused share, or one without a record, is as much a failure to the user as
                // an empty link.
                if (connector->quickShare(where.serverPath, shares) && !shares.empty())
                    link = recordValue(shares.front(), "shareurl");
            }
            // The notice names the file either way.
            std::string name, parent;
            Ombrix::Util::splitFolder(path, name, parent);
            if (link.empty()) {
                uiPostEvent(SHOW_NOTIFICATION, name, NOTICE_SHARE_LINK_FAILED);
            } else {
                uiPostEvent(COPY_CLIPBOARD, link, 0);
                uiPostEvent(SHOW_NOTIFICATION, name, NOTICE_SHARE_LINK_CREATED);
            }
        }
    } catch (...) {
        EndpointReply::guarded("handleRequest", [&] { EndpointReply::sendForbidden(response); });
        return;
    }
    EndpointReply::guarded("handleRequest", [&] {
        const std::string url = Ombrix::Util::xmlEscape(link);
        EndpointReply::sendXml(response, "<sharelink><share><url>" + url + "</url></share></sharelink>");
    });
}

} // namespace Ombrix::Sync
