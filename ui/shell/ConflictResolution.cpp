/*
 * Carries out the conflict dialog's choices over a ConflictCopies for the file. Each resolve asks
 * the current DesktopPrompts for a yes and acts only after it. The open actions hand paths to the
 * default browser.
 */
#include "ConflictResolution.h"

#include "DesktopPrompts.h"

#include <Util.h>

#include <filesystem>
#include <system_error>

namespace Ombrix::Sync {

ConflictResolution::ConflictResolution(std::string filePath, wxWindow* parent)
    : copies_(std::move(filePath)), parent_(parent)
{
}

bool ConflictResolution::resolveLocal()
{
    std::error_code error;
    // is_regular_file with an error_code does not throw; an unreadable path counts as missing.
    if (filePath().empty() || !std::filesystem::is_regular_file(filePath(), error)) {
        DesktopPrompts::current().message("Error", "Failed to find the local file to keep", DesktopPrompts::Icon::Error,
                                          parent_);
        return false;
    }
    // When no prompts are installed, the headless answer is No, so nothing is removed.
    if (!DesktopPrompts::current().askYesNo("Confirm?", "Resolve conflict using your local file ", parent_))
        return false;
    copies_.removeAll();
    return true;
}

bool ConflictResolution::resolveServer()
{
    // The copy is chosen before asking, and that same path is shown in the question and then
    // moved.
    const std::string latest = copies_.latest();
    if (latest.empty()) {
        DesktopPrompts::current().message("Error", "Failed to find server conflict files to replace local file",
                                          DesktopPrompts::Icon::Information, parent_);
        return false;
    }
    if (!DesktopPrompts::current().askYesNo("Confirm?", "Resolve conflict using the file " + latest, parent_))
        return false;
    return copies_.replaceWith(latest);
}

void ConflictResolution::openLocal()
{
    if (!filePath().empty())
        Ombrix::Util::launchDefaultBrowser(filePath());
}

void ConflictResolution::openRemote()
{
    const std::string latest = copies_.latest();
    if (latest.empty()) {
        DesktopPrompts::current().message("Error", "Latest Conflict File not found", DesktopPrompts::Icon::None, parent_);
        return;
    }
    Ombrix::Util::launchDefaultBrowser(latest);
}

void ConflictResolution::openLocation()
{
    // Opens the folder that holds the file, rather than the file itself.
    if (!filePath().empty())
        Ombrix::Util::launchDefaultBrowser(std::filesystem::path(filePath()).parent_path().string());
}

} // namespace Ombrix::Sync
