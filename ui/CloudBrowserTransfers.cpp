// The browser's transfer jobs (uploads, downloads, drops, the pending-job timer and the job
// body). Their own work fills these; until then a command is noted and the timer only keeps its
// beat.

#include "CloudBrowser.h"

#include <Poco/Logger.h>

namespace Ombrix::Sync {

namespace {
void notYet(const char* what)
{
    Poco::Logger::get("BROWSER").information(std::string("BROWSER: ") + what + " is not available in this build");
}
} // namespace

void CloudBrowser::OnUploadFile(wxCommandEvent&) { notYet("Upload File"); }
void CloudBrowser::OnUploadFolder(wxCommandEvent&) { notYet("Upload Folder"); }
void CloudBrowser::OnDownload(wxCommandEvent&) { notYet("Download"); }

bool CloudBrowser::OnDropFiles(const wxArrayString&)
{
    OnDragLeave();
    notYet("Dropping files");
    return true;
}

void CloudBrowser::OnTimer(wxTimerEvent&)
{
    timer.StartOnce(500);
}

ActiveThreadContext CloudBrowser::simulImpl(const ActiveThreadContext& job)
{
    ActiveThreadContext result = job;
    result.result = false;
    result.error = "Unknown Mode";
    return result;
}

} // namespace Ombrix::Sync
