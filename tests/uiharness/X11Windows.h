#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace GuiTest {

// The top-level windows of the virtual display, seen from outside (any process's windows): for
// tests that run the real program as a child and look at what it shows. A connection of its own
// to the display, so the toolkit's event stream is not touched.
class X11Windows {
public:
    X11Windows();
    ~X11Windows();
    X11Windows(const X11Windows&) = delete;
    X11Windows& operator=(const X11Windows&) = delete;

    struct Window {
        unsigned long id = 0;
        std::string title;
    };
    // The mapped top-level windows with their titles (UTF-8).
    std::vector<Window> visible();
    // Waits until a mapped top-level window has exactly this title; 0 when the time-out passed.
    // Wakes on the display's map events, not on a timer.
    unsigned long waitForTitle(const std::string& title, std::chrono::milliseconds timeout);
    // The sizes (width, height) of the icons the window offers the desktop (_NET_WM_ICON).
    std::vector<std::pair<int, int>> iconSizes(unsigned long id);
    // Asks the window to close, as a window manager's close box does (WM_DELETE_WINDOW).
    void requestClose(unsigned long id);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace GuiTest
