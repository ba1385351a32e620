#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace Ombrix::Sync {

// The program's own icons, PNG files beside the program: the indicator's icon in one picture
// per state the tray shows (the names are icon names of an icon theme path: the file is the
// name with ".png"), and the window icon in the sizes a desktop asks for.
class AppIcons {
public:
    // The sync worker runs and rests ("syncindicator", the indicator's first icon), however many
    // files the account holds.
    static const std::string kIdle;
    // The sync worker is in a server round, a scan or a transfer.
    static const std::string kSyncing;
    // Sync is switched off ("Sync Enable" without its mark), or there is no runner yet.
    static const std::string kPaused;

    // The indicator's icon for the tray's state: the "Sync Enable" mark, and whether the worker is
    // at work (StatusLineText::workerBusy).
    static std::string trayIcon(bool running, bool busy);
    // What the indicator's icon says, for screen readers and the host's tooltip.
    static std::string trayDescription(const std::string& icon);
    static std::vector<std::string> trayIcons() { return {kIdle, kSyncing, kPaused}; }

    // The window icon's sizes, smallest first, and the file of each (the 64-pixel one is the
    // indicator's idle icon itself).
    static std::vector<int> windowIconSizes();
    static std::string windowIconFile(int size);

    static std::string fileOf(const std::string& icon) { return icon + ".png"; }
    // The first of the folders that holds the idle icon's file; "" when none does.
    static std::string folderIn(const std::initializer_list<std::string>& folders);
};

} // namespace Ombrix::Sync
