#pragma once

#include <wx/font.h>
#include <wx/string.h>

class wxStaticText;
class wxWindow;

// The texts of the small dialogs: a 10 point bold header, and notes in the header's font at
// 8 point and normal weight, of a fixed width and wrapped to it.
class WxDialogText {
public:
    static wxStaticText* header(wxWindow* parent, const wxString& text);
    static wxFont noteFont(const wxStaticText* header);
    static wxStaticText* note(wxWindow* parent, const wxString& text, const wxFont& font, int width);
};
