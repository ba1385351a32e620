#pragma once

#include <wx/window.h>

#include <algorithm>

// Sizes given in pixels may be smaller than the theme needs (GTK 3 buttons and text fields are
// taller than the 25 or 30 pixels of older layouts): a control gets the larger of the asked size
// and its best size in each direction.
class WxBestSize {
public:
    static void atLeast(wxWindow* window, const wxSize& asked)
    {
        const wxSize best = window->GetBestSize();
        window->SetMinSize(wxSize(std::max(asked.x, best.x), std::max(asked.y, best.y)));
    }
};
