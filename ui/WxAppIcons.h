#pragma once

#include <wx/iconbndl.h>

#include <string>

// The program's icons for the toolkit: where they are, the window icon in all its sizes, and the
// icon every top-level window shows unless it sets its own (message boxes and file choosers too).
class WxAppIcons {
public:
    // The folder of the icons: beside the program, else the build's icon folder (test programs
    // and a program run from the build tree); "" when neither holds them.
    static std::string folder();
    // The window icon in every size found.
    static wxIconBundle windowIcons();
    // Gives every top-level window of the program the window icon; false when none was found.
    static bool install();
};
