// The browser's transfer commands (Upload File, Upload Folder, drop, Download), the timer that
// hands one pending job per tick to the pool, and the job body. What a job does lives in
// BrowserTransferJobs; this side turns the user's choice into jobs and queue rows.

#include "CloudBrowser.h"

#include <BrowserTransferJobs.h>
#include <DesktopPrompts.h>

#include <Poco/Logger.h>

#include <wx/filedlg.h>
#include <wx/listctrl.h>
#include <wx/log.h>

namespace Ombrix::Sync {

namespace {

wxString utf8(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }

std::string fromWx(const wxString& text)
{
    const wxScopedCharBuffer bytes = text.ToUTF8();
    return std::string(bytes.data(), bytes.length());
}

// The job's first Queue row (posted before the job can start, so it comes before the job's own
// records), then the job joins the pending list.
void queueJob(CloudBrowser& browser, const ActiveThreadContext& job)
{
    browser.postQueueThreadEvent(BrowserTransferJobs::firstQueueRow(job));
    browser.dataStore->addJob(job);
}

void queueUpload(CloudBrowser& browser, const std::string& localPath)
{
    wxLogMessage("Upload: %s to %s", utf8(localPath), utf8(browser.currentPath));
    queueJob(browser, BrowserTransferJobs::uploadJob(browser.currentPath, localPath));
}

} // namespace

void CloudBrowser::OnUploadFile(wxCommandEvent&)
{
    wxFileDialog dialog(this, "Choose File to Upload", wxEmptyString, wxEmptyString, wxFileSelectorDefaultWildcardStr,
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_MULTIPLE);
    if (dialog.ShowModal() != wxID_OK)
        return;
    wxArrayString paths;
    dialog.GetPaths(paths);
    for (const auto& path : paths)
        queueUpload(*this, fromWx(path));
}

bool CloudBrowser::OnDropFiles(const wxArrayString& files)
{
    OnDragLeave();
    wxLogMessage("%s", utf8("Handle Drag and Drop for " + std::to_string(files.size()) + " items "));
    // The toolkit hands over the names as it decoded them; they travel on as UTF-8 whatever
    // the C library's locale, so names outside ASCII are not mangled.
    for (const auto& file : files)
        queueUpload(*this, fromWx(file));
    return true;
}

void CloudBrowser::OnUploadFolder(wxCommandEvent&)
{
    const auto chosen = Ombrix::DesktopPrompts::current().chooseFolder("Choose Folder to Upload", std::string());
    if (!chosen || chosen->empty())
        return;
    wxLogMessage("Uploading Folder %s", utf8(*chosen));
    queueJob(*this, BrowserTransferJobs::uploadJob(currentPath, *chosen));
}

void CloudBrowser::OnDownload(wxCommandEvent&)
{
    const auto target = Ombrix::DesktopPrompts::current().chooseFolder("Choose Folder to Save to", std::string());
    if (!target || target->empty())
        return;
    for (const auto& record : selectedRecords()) {
        if (!record)
            continue;
        const std::string name = recordValue(record, "name");
        wxLogMessage("Download %s", utf8(name));
        ActiveThreadContext job;
        std::string why;
        if (!BrowserTransferJobs::downloadJob(currentPath, record, *target, job, why)) {
            Poco::Logger::get("BROWSER").error("BROWSER: Refusing to download " + name + ": " + why);
            wxLogMessage("%s", utf8("Download " + name + " refused: " + why));
            continue;
        }
        queueJob(*this, job);
    }
}

void CloudBrowser::OnTimer(wxTimerEvent&)
{
    if (simulWorker)
        dataStore->tickTimer(simulWorker.get());
    timer.StartOnce(500);
}

ActiveThreadContext CloudBrowser::simulImpl(const ActiveThreadContext& job)
{
    // The body holds its own share of the link: it may run on after the window went.
    const std::shared_ptr<BrowserTransferLink> shared = link;
    BrowserTransferJobs body(shared, shared->cancelFlag, shared->cancelEvent);
    return body.simulImpl(job);
}

} // namespace Ombrix::Sync
