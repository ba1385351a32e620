/*
 * Tracks modal dialogs through the wxWidgets modal dialog hook. Enter records each dialog as it
 * opens, or refuses it once the exit has begun, and Exit removes it again. endAll marks the ending
 * and ends the innermost loop. Each Exit then ends the next loop outward, and when no loop is left
 * the pending callback runs.
 */
#include "ModalLoops.h"

#include <wx/dialog.h>

#include <gtk/gtk.h>

#include <algorithm>

namespace Ombrix::Sync {

ModalLoops::ModalLoops(std::function<bool()> exiting) : exiting_(std::move(exiting))
{
    // Registering makes wxWidgets call Enter and Exit around every modal dialog.
    Register();
}

ModalLoops::~ModalLoops() = default;

int ModalLoops::Enter(wxDialog* dialog)
{
    if (exiting_ && exiting_())
        return wxID_CANCEL;
    open_.push_back(Open{dialog, false});
    return wxID_NONE;
}

void ModalLoops::Exit(wxDialog* dialog)
{
    // Entries whose dialog was already destroyed are dropped in the same pass.
    open_.erase(std::remove_if(open_.begin(), open_.end(),
                               [dialog](const Open& o) { return !o.dialog || o.dialog.get() == dialog; }),
                open_.end());
    // The loop around the one that just returned is the innermost again: its turn.
    if (ending_)
        endInnermost();
}

std::vector<wxDialog*> ModalLoops::open() const
{
    std::vector<wxDialog*> dialogs;
    for (const Open& o : open_)
        if (o.dialog)
            dialogs.push_back(o.dialog.get());
    return dialogs;
}

void ModalLoops::endAll(std::function<void()> then)
{
    ending_ = true;
    if (then)
        then_ = std::move(then);
    endInnermost();
}

void ModalLoops::endInnermost()
{
    // Destroyed dialogs at the top are discarded first, so the innermost entry that is still live
    // is the one ended.
    while (!open_.empty() && !open_.back().dialog)
        open_.pop_back();
    if (open_.empty()) {
        ending_ = false;
        // then_ is cleared before the call, so the callback runs only once, even if it calls
        // endAll again.
        if (auto then = std::move(then_)) {
            then_ = nullptr;
            then();
        }
        return;
    }
    Open& innermost = open_.back();
    // This loop was already asked to end and its Exit has not come yet, so it is not ended a
    // second time.
    if (innermost.ended)
        return;
    innermost.ended = true;
    wxDialog* dialog = innermost.dialog.get();
    if (dialog->IsModal()) {
        dialog->EndModal(wxID_CANCEL);
        return;
    }
    // The toolkit's native boxes run a loop of GTK's own, which ends with a response.
    GtkWidget* widget = dialog->GetHandle();
    if (widget && GTK_IS_DIALOG(widget))
        gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_DELETE_EVENT);
}

} // namespace Ombrix::Sync
