#pragma once

#include <string>

namespace Ombrix {
class OmbrixConnector;
}

namespace Ombrix::Sync {

// Opens a server file for editing: downloads it through the logged-in connector into a fresh,
// owner-only edit folder under the quick-edit folder (layout in QuickEditInfo.h), records what
// the client and the server knew of it then, hands it to the desktop's default application and
// tells the user. False when nothing was opened; an edit folder is then never left behind.
//
// Refused without a server request: a path whose last part is not one plain name ("", ".",
// ".."). Downloaded but not opened (the user is told why): a file the desktop could run as a
// program. Used by the "/webedit" request and by the file browser, each with its own connector.
bool launchQuickEdit(Ombrix::OmbrixConnector& connector, const std::string& quickEditFolder,
                     const std::string& serverPath);

} // namespace Ombrix::Sync
