/*
 * Builds a fixed HTML page and sends it through EndpointReply. Only the body's onload and the
 * status text vary with the result, and nothing from the request goes into the page.
 */
#include "QuickEditPage.h"

#include "EndpointReply.h"

#include <Poco/Net/HTTPServerResponse.h>

namespace Ombrix::Sync {

std::string quickEditPage(bool result)
{
    std::string page =
        "<!DOCTYPE html>\n"
        "<html>\n"
        "<head>\n"
        "<style>\n"
        "body { font-family: sans-serif; font-size: 14px; }\n"
        "h2 { border-bottom: 1px solid; }\n"
        "#statustag {\n"
        "  display: inline-block;\n"
        "  line-height: normal;\n"
        "  white-space: nowrap;\n"
        "  text-align: center;\n"
        "  cursor: pointer;\n"
        "  -webkit-user-drag: none;\n"
        "  -webkit-user-select: none;\n"
        "  -moz-user-select: none;\n"
        "  user-select: none;\n"
        "  font-family: inherit;\n"
        "  font-size: 100%;\n"
        "  padding: 0.5em 1em;\n"
        "  color: #444;\n"
        "  color: rgba(0, 0, 0, 0.80);\n"
        "  border: 1px solid #999;\n"
        "  border: none;\n"
        "  background-color: #E6E6E6;\n"
        "  text-decoration: none;\n"
        "  border-radius: 2px;\n"
        "}\n"
        "</style>\n"
        "</head>\n";
    // Only a successful load gets the onload that closes the window. A failed load stays on screen
    // so the user can read it.
    page += result ? "<body onload=\"javascript:window.close();\">\n" : "<body>\n";
    page += "<h2 class=\"btn\">Quick Editing</h2>\n"
            "<p>For document editing to work properly, you need the latest sync app installed and running on "
            "your computer. Make sure you are also logged in as the same user account as in the web site.</p>\n";
    // Example: a true result gives "Load OK" and a false one gives "Load FAILED"; this is the only
    // text that differs between the two pages.
    page += std::string("<div id=\"statustag\">Load ") + (result ? "OK" : "FAILED") + "</div>\n";
    page += "</body>\n</html>\n";
    return page;
}

void sendEditHTMLResponse(bool result, Poco::Net::HTTPServerResponse& response)
{
    // guarded runs the send and keeps an exception from leaving this call. This lets a request
    // handler call it as its last step.
    EndpointReply::guarded("sendEditHTMLResponse", [&] {
        EndpointReply::send(response, Poco::Net::HTTPResponse::HTTP_OK, "text/html", quickEditPage(result));
    });
}

} // namespace Ombrix::Sync
