#pragma once

#include "LoginConnection.h"
#include "LoginHost.h"
#include "DesktopPrompts.h"

#include <wx/dialog.h>

#include <functional>
#include <string>

class wxStaticText;
class wxHyperlinkEvent;

// Shown when the device session has expired: the user logs in on the web site again and then
// presses OK, which logs in with the stored settings and restarts the workers. Made once, shown at
// every expiry, hidden by its close box and destroyed only while the application exits.
class DevSessionTimeoutDialog : public wxDialog {
public:
    // What the dialog works with: the stored login, the prompts, the connections it logs in with
    // and whether the application is exiting.
    struct Services {
        LoginHost& host;
        Ombrix::DesktopPrompts& prompts;
        LoginConnectionFactory connections;
        std::function<bool()> exiting;
    };

    DevSessionTimeoutDialog(const wxString& title, Services services);
    ~DevSessionTimeoutDialog() override;

    // Keeps the server URL and account and rewrites the message for them.
    void setContext(const std::string& url, const std::string& account);
    wxString message() const;

    void onOK(wxCommandEvent& event);
    void OnOpenWebsite(wxHyperlinkEvent& event);
    void onCloseWindow(wxCloseEvent& event);

private:
    bool isExiting() const;

    std::string m_url;
    std::string m_account;
    wxStaticText* m_messageLabel = nullptr;
    Services m_services;
    bool m_loginRunning = false;
    bool m_destroyWhenDone = false;

    wxDECLARE_EVENT_TABLE();
};
