#pragma once

#include <string>
#include <vector>

namespace GuiTest {

// Makes every warning or critical of the toolkit and its libraries (GTK, GDK, GLib, GObject,
// GIO, ...) a failure of the test that runs while it is logged: such a message means a widget
// was handed something it cannot use (a negative size, a freed object), which the user may see
// as a broken window long before anything crashes. The messages are printed as before.
class ToolkitWarnings {
public:
    // Takes over GLib's log writer; call once, before the toolkit starts.
    static void install();
    // How many came while no test ran (the program fails on them at its end).
    static int outsideTests();
    // The lines of another program's output (a child's stderr) that are such messages.
    static std::vector<std::string> inOutput(const std::string& output);
};

} // namespace GuiTest
