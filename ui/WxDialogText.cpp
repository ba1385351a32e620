#include "WxDialogText.h"

#include <wx/stattext.h>
#include <wx/tokenzr.h>

#include <algorithm>

namespace {

// The toolkit takes a new font up only when the label is next drawn, so the label's own best size
// may still be that of the default font: the room for the text is measured in the label's font.
void fitText(wxStaticText* label, const wxSize& asked)
{
    int width = 0, height = 0;
    wxStringTokenizer lines(label->GetLabel(), "\n", wxTOKEN_RET_EMPTY_ALL);
    while (lines.HasMoreTokens()) {
        const wxString line = lines.GetNextToken();
        int w = 0, h = 0;
        const wxFont font = label->GetFont();
        label->GetTextExtent(line.empty() ? wxString("M") : line, &w, &h, nullptr, nullptr, &font);
        width = std::max(width, w);
        height += h;
    }
    // Kept as the best size until the label changes (a new text is measured when it is set).
    const wxSize best = label->GetBestSize();
    const wxSize room(asked.x > 0 ? asked.x : std::max(width, best.x), asked.y > 0 ? asked.y : std::max(height, best.y));
    label->CacheBestSize(room);
    label->SetSize(room);
}

} // namespace

wxStaticText* WxDialogText::inFont(wxWindow* parent, const wxString& text, const wxFont& font, const wxSize& size,
                                   long style, int id)
{
    auto* label = new wxStaticText(parent, id, text, wxDefaultPosition, size, style);
    label->SetFont(font);
    fitText(label, size);
    return label;
}

wxStaticText* WxDialogText::header(wxWindow* parent, const wxString& text)
{
    wxFont font = parent->GetFont();
    font.SetPointSize(10);
    font.SetWeight(wxFONTWEIGHT_BOLD);
    return inFont(parent, text, font);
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
    auto* label = inFont(parent, text, font, wxSize(width, -1), wxST_NO_AUTORESIZE);
    label->Wrap(width);
    fitText(label, wxSize(width, -1));
    return label;
}
