#pragma once

#include "LoginConnection.h"
#include "LoginHost.h"
#include "DesktopPrompts.h"

#include <wx/dialog.h>

#include <functional>
#include <memory>
#include <string>

class wxStaticText;
class wxHyperlinkEvent;

// Shown when the device session has expired: the user logs in on the web site again and then
// presses OK, which logs in with the stored settings and restarts the workers. Made once, shown at
// every expiry, hidden by its close box and destroyed only while the application exits.
class DevSessionTimeoutDialog : public wxDialog {
public:
    // What the dialog works with: the stored login, the prompts (null: the desktop's), the
    // connections it logs in with and whether the application is exiting.
    struct Services {
        std::shared_ptr<LoginHost> host;
        Ombrix::DesktopPrompts* prompts = nullptr;
        LoginConnectionFactory connections;
        std::function<bool()> exiting;
    };
    // The application's: its runner, the desktop's prompts, the real connector, its exit flag.
    static Services applicationServices();

    explicit DevSessionTimeoutDialog(const wxString& title);
    DevSessionTimeoutDialog(const wxString& title, Services services);

    // What the device-session event does: makes the application's dialog on first use, gives it
    // the stored server address and account, and shows it (without a modal loop).
    static DevSessionTimeoutDialog* showExpired();
    ~DevSessionTimeoutDialog() override;

    // Keeps the server URL and account and rewrites the message for them.
    void setContext(const std::string& url, const std::string& account);
    // The message as shown, without the line breaks of its wrapping.
    wxString message() const;

    void onOK(wxCommandEvent& event);
    void OnOpenWebsite(wxHyperlinkEvent& event);
    void onCloseWindow(wxCloseEvent& event);

private:
    std::string m_url;
    std::string m_account;
    wxStaticText* m_messageLabel = nullptr;
    Services m_services;

    wxDECLARE_EVENT_TABLE();
};
