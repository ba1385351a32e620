/*
 * Implements the desktop prompts as modal wxWidgets dialogs. Each method converts its UTF-8
 * strings through WxUtf8 and runs the dialog with ShowModal. It then maps the result to a bool or
 * an optional string, where std::nullopt means the user cancelled.
 */
#include "WxPrompts.h"

#include "WxUtf8.h"

#include <wx/dirdlg.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>

namespace Ombrix {

namespace {

// Maps the prompt icon to a message-box style flag; Information and any value outside the listed
// cases fall through to wxICON_INFORMATION.
long iconStyle(DesktopPrompts::Icon icon)
{
    switch (icon) {
    case DesktopPrompts::Icon::Warning:
        return wxICON_EXCLAMATION;
    case DesktopPrompts::Icon::Error:
        return wxICON_ERROR;
    case DesktopPrompts::Icon::Question:
        return wxICON_QUESTION;
    case DesktopPrompts::Icon::None:
        return wxICON_NONE;
    case DesktopPrompts::Icon::Information:
        break;
    }
    return wxICON_INFORMATION;
}

} // namespace

void WxPrompts::message(const std::string& title, const std::string& text, Icon icon, wxWindow* parent)
{
    wxMessageDialog box(parent, WxUtf8::from(text), WxUtf8::from(title), wxOK | iconStyle(icon));
    box.ShowModal();
}

bool WxPrompts::askYesNo(const std::string& title, const std::string& text, wxWindow* parent)
{
    wxMessageDialog box(parent, WxUtf8::from(text), WxUtf8::from(title), wxYES_NO | wxICON_QUESTION);
    return box.ShowModal() == wxID_YES;
}

std::optional<std::string> WxPrompts::askText(const std::string& title, const std::string& text,
                                              const std::string& initial, bool secret, wxWindow* parent)
{
    // wxTE_PASSWORD masks the typed characters and is added to the default text-entry style, so
    // the dialog keeps its usual buttons.
    const long style = wxTextEntryDialogStyle | (secret ? wxTE_PASSWORD : 0);
    wxTextEntryDialog entry(parent, WxUtf8::from(text), WxUtf8::from(title), WxUtf8::from(initial), style);
    if (entry.ShowModal() != wxID_OK)
        return std::nullopt;
    return WxUtf8::to(entry.GetValue());
}

std::optional<std::string> WxPrompts::chooseFolder(const std::string& title, const std::string& start,
                                                   wxWindow* parent)
{
    // wxDD_DIR_MUST_EXIST keeps the user from naming a folder that does not exist.
    wxDirDialog chooser(parent, WxUtf8::from(title), WxUtf8::from(start), wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    if (chooser.ShowModal() != wxID_OK)
        return std::nullopt;
    return WxUtf8::to(chooser.GetPath());
}

} // namespace Ombrix
