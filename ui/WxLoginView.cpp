/*
 * Carries out the login's view requests on the settings dialog through a weak reference. Each call
 * checks the dialog first, and once the dialog is gone it does nothing or returns an empty answer.
 * askDeviceCode runs the code dialog modally and registers it on the settings dialog while it
 * runs.
 */
#include "WxLoginView.h"

#include "DevAuthDialog.h"
#include "DesktopPrompts.h"
#include "WxSettingsDialog.h"
#include "WxSyncApp.h"

#include <wx/busyinfo.h>

WxLoginView::WxLoginView(WxSettingsDialog* dialog) : m_dialog(dialog) {}

WxLoginView::~WxLoginView() = default;

void WxLoginView::showBusy(const std::string& text)
{
    // The old notice is removed before the new one is made, so at most one busy notice exists at a
    // time.
    m_busy.reset();
    m_busy = std::make_unique<wxBusyInfo>(wxBusyInfoFlags().Parent(m_dialog.get()).Text(wxString::FromUTF8(text)));
}

void WxLoginView::hideBusy() { m_busy.reset(); }

void WxLoginView::hideDialog()
{
    if (m_dialog)
        m_dialog->Show(false);
}

void WxLoginView::bringBack()
{
    if (m_dialog)
        m_dialog->showLogin();
}

void WxLoginView::showMode(bool useCode)
{
    if (m_dialog)
        m_dialog->setMode(useCode);
}

std::optional<std::string> WxLoginView::askDeviceCode(const std::string& title, const std::string& message,
                                                      const std::string& url)
{
    wxWeakRef<DevAuthDialog> codeDialog(new DevAuthDialog(title, message, url, Ombrix::DesktopPrompts::current()));
    // Registered while the modal loop runs; afterwards it is cleared only if the field still
    // points at this code dialog.
    if (m_dialog)
        m_dialog->m_devAuthDialog = codeDialog.get();
    const int answer = codeDialog->ShowModal();
    if (m_dialog && m_dialog->m_devAuthDialog == codeDialog.get())
        m_dialog->m_devAuthDialog = nullptr;
    // The exit may have destroyed the code dialog already.
    if (!codeDialog)
        return std::nullopt;
    // The code is read before Destroy, while the dialog still exists.
    const std::string code = codeDialog->getCode();
    // Destroy is skipped if the toolkit is already deleting the window.
    if (!codeDialog->IsBeingDeleted())
        codeDialog->Destroy();
    if (answer != wxID_OK)
        return std::nullopt;
    return code;
}

std::string WxLoginView::get2FACode() { return m_dialog ? m_dialog->get2FACode() : std::string(); }

// A settings dialog that is gone counts as exiting.
bool WxLoginView::isExiting() const { return wxGetApp().m_exiting || !m_dialog; }
