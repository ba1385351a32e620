#pragma once

#include <wx/toplevel.h>

// Escape closes a window with a close box as that box does, dialog or frame alike: whatever the
// window does on its close box (end its modal loop, hide, ask) it does on Escape. The toolkit's
// own Escape presses a Cancel button, or failing one the dialog's OK button: in a dialog without
// Cancel, Escape would log in or save, and in one with neither, or in a frame, it would do nothing.
class WxEscapeCloses {
public:
    static void install(wxTopLevelWindow* window)
    {
        window->Bind(wxEVT_CHAR_HOOK, [window](wxKeyEvent& event) {
            if (event.GetKeyCode() == WXK_ESCAPE && !event.HasAnyModifiers()) {
                window->Close();
                return;
            }
            event.Skip();
        });
    }
};
