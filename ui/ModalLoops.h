#pragma once

#include <wx/modalhook.h>
#include <wx/weakref.h>

#include <functional>
#include <vector>

class wxDialog;

namespace Ombrix::Sync {

// Every modal dialog the program has open, nested or not: its own dialogs, the toolkit's message
// boxes, entry and folder choosers. The exit ends them all, so that no modal loop keeps the main
// thread (and with it the exit) waiting; once the exit has begun no new one opens.
class ModalLoops : public wxModalDialogHook {
public:
    // `exiting`: whether the exit has begun; from then on every modal dialog is answered with
    // Cancel without being shown.
    explicit ModalLoops(std::function<bool()> exiting);
    ~ModalLoops() override;

    // The dialogs in their modal loops, outermost first.
    std::vector<wxDialog*> open() const;
    // Ends every open modal loop with Cancel, innermost first, then runs `then` (at once when
    // none is open). The toolkit can end only the loop that runs innermost, so each one is ended
    // after the one inside it has returned; `then` runs when control is back in the loop that was
    // running before the first modal dialog opened. Each dialog's caller goes on as after any
    // Cancel and destroys the dialog as usual.
    void endAll(std::function<void()> then);

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    struct Open {
        wxWeakRef<wxDialog> dialog;
        bool ended = false;
    };
    // Ends the innermost open loop, or runs the pending `then` when none is left.
    void endInnermost();

    std::function<bool()> exiting_;
    std::vector<Open> open_;
    bool ending_ = false;
    std::function<void()> then_;
};

} // namespace Ombrix::Sync
