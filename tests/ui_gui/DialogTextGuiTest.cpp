#include "GuiTest.h"

#include "WxDialogText.h"

#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

// Headings in fonts larger than the theme's get the room their font needs: the font is in place
// before the label takes its size.
TEST(DialogTextGui, LabelsInTheirOwnFontsFitTheirTexts)
{
    auto* dialog = new wxDialog(nullptr, wxID_ANY, "Texts");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    const wxFont large(20, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD);
    sizer->Add(WxDialogText::inFont(dialog, "HTTP Proxy Settings", large), 0, wxALL, 5);
    sizer->Add(WxDialogText::inFont(dialog, "Other Settings", large), 0, wxALL, 5);
    wxStaticText* header = WxDialogText::header(dialog, "Authorization Code");
    sizer->Add(header, 0, wxALL, 5);
    sizer->Add(WxDialogText::note(dialog, "A note in the header's face at a smaller size, wrapped to its width",
                                  WxDialogText::noteFont(header), 200),
               0, wxALL, 5);
    dialog->SetSizerAndFit(sizer);
    dialog->Show();

    EXPECT_FALSE(GuiTest::screenshot(dialog, "dialog-texts").empty());
    EXPECT_TRUE(GuiTest::cutTexts(dialog).empty());
    dialog->Destroy();
    GuiTest::pump();
}
