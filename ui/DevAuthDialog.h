#pragma once

#include "DesktopPrompts.h"

#include <wx/dialog.h>

#include <string>

class wxTextCtrl;
class wxHyperlinkEvent;

// The modal dialog in which the user types the device authorisation code that the server's web
// site shows once the device is approved. ShowModal returns wxID_OK after a code was entered and
// 0 after "Cancel" or the close box.
class DevAuthDialog : public wxDialog {
public:
    // The message is the server's answer to the device access request; the link opens the
    // server's devices page from the URL as the user typed it.
    DevAuthDialog(const std::string& title, const std::string& message, const std::string& url,
                  Ombrix::DesktopPrompts& prompts);
    ~DevAuthDialog() override;

    std::string getCode() const { return m_code; }
    // The link's target.
    std::string websiteTarget() const { return m_websiteTarget; }

    // Takes the code field's text, as typed; true when it is not empty, else the user is told.
    bool takeCode();

    void onOK(wxCommandEvent& event);
    void onExit(wxCommandEvent& event);
    void onCloseWindow(wxCloseEvent& event);
    void onOpenWebsite(wxHyperlinkEvent& event);

private:
    std::string m_code;
    std::string m_websiteTarget;
    Ombrix::DesktopPrompts& m_prompts;

    wxDECLARE_EVENT_TABLE();
};
