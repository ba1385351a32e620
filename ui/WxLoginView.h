#pragma once

#include "LoginView.h"

#include <wx/weakref.h>

#include <memory>

class WxSettingsDialog;
class wxBusyInfo;

// The login dialog as the login's decisions see it. Lives on the stack of the dialog's OK handler
// and holds the dialog only weakly: the application's exit may destroy the dialog while a nested
// loop (a message box, the code dialog) runs, and the login must then touch nothing of it.
class WxLoginView : public LoginView {
public:
    explicit WxLoginView(WxSettingsDialog* dialog);
    ~WxLoginView() override;

    void showBusy(const std::string& text) override;
    void hideBusy() override;
    void hideDialog() override;
    void bringBack() override;
    void showMode(bool useCode) override;
    std::optional<std::string> askDeviceCode(const std::string& title, const std::string& message,
                                             const std::string& url) override;
    std::string get2FACode() override;
    bool isExiting() const override;

private:
    wxWeakRef<WxSettingsDialog> m_dialog;
    std::unique_ptr<wxBusyInfo> m_busy;
};
