/*
 * Drives the toolkit-backed prompt object through each of its three questions while the test
 * harness answers the modal dialog it opens. A Yes answer comes back as true and a No as false.
 * Typed text returns as UTF-8, including a non-ASCII character. Cancelling the text or folder
 * dialog yields an empty optional.
 */
#include "GuiTest.h"

#include "WxPrompts.h"

#include <wx/dirdlg.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>

// The real prompts are toolkit dialogs that the harness answers.
TEST(WxPromptsGui, QuestionsAreAnsweredThroughTheToolkitsDialogs)
{
    Ombrix::WxPrompts prompts;
    bool answer = false;
    wxTEST_DIALOG(answer = prompts.askYesNo("Confirm", "Go on?"), wxExpectModal<wxMessageDialog>(wxID_YES));
    EXPECT_TRUE(answer);
    wxTEST_DIALOG(answer = prompts.askYesNo("Confirm", "Go on?"), wxExpectModal<wxMessageDialog>(wxID_NO));
    EXPECT_FALSE(answer);

    std::optional<std::string> text;
    // FromUTF8 gives the harness's answer the same bytes as the std::string literal it is compared
    // with after the call.
    wxTEST_DIALOG(text = prompts.askText("Code", "Security code:", "", true, nullptr),
                  wxExpectModal<wxTextEntryDialog>(wxString::FromUTF8("123 456 ü")));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "123 456 ü");
    // The dismissable expectation is used here because the dialog is answered with Cancel rather
    // than given a value.
    wxTEST_DIALOG(text = prompts.askText("Code", "Security code:", "", false, nullptr),
                  wxExpectDismissableModal<wxTextEntryDialog>(wxID_CANCEL));
    EXPECT_FALSE(text.has_value());

    std::optional<std::string> folder;
    wxTEST_DIALOG(folder = prompts.chooseFolder("Pick", "/tmp", nullptr),
                  wxExpectDismissableModal<wxDirDialog>(wxID_CANCEL));
    EXPECT_FALSE(folder.has_value());
}
