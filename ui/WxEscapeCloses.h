#pragma once

#include <wx/dialog.h>

// Escape closes a dialog as its close box does. The toolkit's own Escape presses a Cancel button,
// or failing one the dialog's OK button: in a dialog without Cancel, Escape would log in or save.
class WxEscapeCloses {
public:
    static void install(wxDialog* dialog)
    {
        dialog->Bind(wxEVT_CHAR_HOOK, [dialog](wxKeyEvent& event) {
            if (event.GetKeyCode() == WXK_ESCAPE && !event.HasAnyModifiers()) {
                dialog->Close();
                return;
            }
            event.Skip();
        });
    }
};
