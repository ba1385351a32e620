#pragma once

// What the windowed login tests share: modal expectations that check what a box says, the code
// dialog answered from the test, and simulated clicks and typing.

#include "GuiTest.h"

#include "DevAuthDialog.h"

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include <functional>
#include <string>

namespace LoginGui {

// A message box with this title and text, answered with OK.
class ExpectBox : public wxExpectModalBase<wxMessageDialog, ExpectBox> {
public:
    ExpectBox(std::string title, std::string text, int answer = wxID_OK)
        : m_title(std::move(title)), m_text(std::move(text)), m_answer(answer)
    {
    }

protected:
    int OnInvoked(wxMessageDialog* box) const override
    {
        EXPECT_EQ(box->GetTitle().utf8_string(), m_title);
        EXPECT_EQ(box->GetMessage().utf8_string(), m_text);
        return m_answer;
    }

private:
    std::string m_title;
    std::string m_text;
    int m_answer;
};

// The device code dialog: shown for a screenshot (when named), then answered with the code that
// `code` gives (nothing: "Cancel").
class ExpectCodeDialog : public wxExpectModalBase<DevAuthDialog, ExpectCodeDialog> {
public:
    ExpectCodeDialog(std::function<std::string()> code, std::string screenshot = std::string())
        : m_code(std::move(code)), m_screenshot(std::move(screenshot))
    {
    }

    mutable std::string seenTitle;
    mutable std::string seenTarget;

protected:
    int OnInvoked(DevAuthDialog* dialog) const override
    {
        seenTitle = dialog->GetTitle().utf8_string();
        seenTarget = dialog->websiteTarget();
        if (!m_screenshot.empty()) {
            dialog->Show();
            GuiTest::screenshot(dialog, m_screenshot);
            dialog->Hide();
        }
        const std::string code = m_code ? m_code() : std::string();
        if (code.empty())
            return 0;
        dynamic_cast<wxTextCtrl*>(dialog->FindWindow(20012))->ChangeValue(wxString::FromUTF8(code));
        return dialog->takeCode() ? wxID_OK : 0;
    }

private:
    std::function<std::string()> m_code;
    std::string m_screenshot;
};

inline void type(wxWindow* parent, int id, const std::string& text)
{
    auto* field = dynamic_cast<wxTextCtrl*>(parent->FindWindow(id));
    ASSERT_NE(field, nullptr) << id;
    field->ChangeValue(wxString::FromUTF8(text));
}

inline std::string text(wxWindow* parent, int id)
{
    auto* field = dynamic_cast<wxTextCtrl*>(parent->FindWindow(id));
    return field ? field->GetValue().utf8_string() : "<no field>";
}

// A command event of the control of that id, delivered the way the toolkit delivers it.
inline void command(wxWindow* parent, int id, wxEventType type)
{
    wxWindow* control = parent->FindWindow(id);
    ASSERT_NE(control, nullptr) << id;
    wxCommandEvent event(type, id);
    event.SetEventObject(control);
    control->GetEventHandler()->ProcessEvent(event);
}

// A click on the button of that id.
inline void click(wxWindow* parent, int id) { command(parent, id, wxEVT_BUTTON); }

// Enter pressed in a text field that reports it.
inline void pressEnter(wxWindow* parent, int id) { command(parent, id, wxEVT_TEXT_ENTER); }

} // namespace LoginGui
