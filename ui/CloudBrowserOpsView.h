#pragma once

#include <BrowserOpsView.h>

#include <memory>

class wxBusyInfo;

namespace Ombrix::Sync {

class CloudBrowser;

// The browser window as its file commands see it: the shown folder, the selected rows, the Log
// pane (through the toolkit's log), the "Please wait..." notice and the two reloads.
class CloudBrowserOpsView : public BrowserOpsView {
public:
    explicit CloudBrowserOpsView(CloudBrowser& browser);
    ~CloudBrowserOpsView() override;

    std::string currentPath() const override;
    RecordList selectedRecords() const override;
    void log(const std::string& line) override;
    void beginBusy(const std::string& text) override;
    void endBusy() override;
    void reloadNow() override;
    void postReload() override;
    wxWindow* dialogParent() const override;

private:
    CloudBrowser& browser;
    std::unique_ptr<wxBusyInfo> busy;
};

} // namespace Ombrix::Sync
