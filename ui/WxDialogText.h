#pragma once

#include <wx/font.h>
#include <wx/string.h>

class wxStaticText;
class wxWindow;

// The texts of the small dialogs: a 10 point bold header, and notes in the header's font at
// 8 point and normal weight, of a fixed width and wrapped to it.
class WxDialogText {
public:
    // A label in the given font, with room for its text in that font (the label's size from
    // before the font was set would cut a larger text off).
    static wxStaticText* inFont(wxWindow* parent, const wxString& text, const wxFont& font,
                                const wxSize& size = wxSize(-1, -1), long style = 0, int id = -1);
    static wxStaticText* header(wxWindow* parent, const wxString& text);
    static wxFont noteFont(const wxStaticText* header);
    static wxStaticText* note(wxWindow* parent, const wxString& text, const wxFont& font, int width);
};
