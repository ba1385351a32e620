#include "WxDialogText.h"

#include <wx/stattext.h>

wxStaticText* WxDialogText::header(wxWindow* parent, const wxString& text)
{
    auto* label = new wxStaticText(parent, wxID_ANY, text);
    wxFont font = label->GetFont();
    font.SetPointSize(10);
    font.SetWeight(wxFONTWEIGHT_BOLD);
    label->SetFont(font);
    return label;
}

wxFont WxDialogText::noteFont(const wxStaticText* header)
{
    wxFont font = header->GetFont();
    font.SetPointSize(8);
    font.SetWeight(wxFONTWEIGHT_NORMAL);
    return font;
}

wxStaticText* WxDialogText::note(wxWindow* parent, const wxString& text, const wxFont& font, int width)
{
    auto* label = new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, wxSize(width, -1), wxST_NO_AUTORESIZE);
    label->SetFont(font);
    label->Wrap(width);
    return label;
}
