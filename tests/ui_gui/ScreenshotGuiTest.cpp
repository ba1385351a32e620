#include "GuiTest.h"

#include <gtest/gtest-spi.h>

#include <wx/frame.h>
#include <wx/stattext.h>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstring>
#include <memory>

using namespace std::chrono_literals;

namespace {

// A window that draws its text, placed where the next window goes.
wxFrame* drawnFrame(const wxString& text)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Earlier", wxPoint(0, 0), wxSize(300, 200));
    new wxStaticText(frame, wxID_ANY, text, wxPoint(20, 20));
    frame->Show();
    return frame;
}

// A bare X window with no background that never draws: the server leaves in its area whatever
// lay there, as a program's message box shows before its first paint.
::Window undrawnWindow(Display* display)
{
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = None;
    attributes.override_redirect = True;
    const ::Window window =
        XCreateWindow(display, DefaultRootWindow(display), 0, 0, 300, 200, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWBackPixmap | CWOverrideRedirect, &attributes);
    XMapRaised(display, window);
    XFlush(display);
    return window;
}

} // namespace

// What an earlier window left on screen is not the window's picture: the screenshot waits for
// the window's own drawing and fails when it never comes.
TEST(Screenshot, RefusesAWindowThatNeverDraws)
{
    wxFrame* earlier = drawnFrame("An earlier window's text");
    ASSERT_FALSE(GuiTest::screenshot(earlier, "screenshot-earlier-window").empty());

    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    const ::Window window = undrawnWindow(display);
    std::string path = "unset";
    EXPECT_NONFATAL_FAILURE(path = GuiTest::screenshotX11(window, "screenshot-never-drawn", 1s), "never drawn");
    EXPECT_EQ(path, "");

    XDestroyWindow(display, window);
    XFlush(display);
    earlier->Destroy();
    GuiTest::pump();
}

// A window under another one is raised first: its picture is its own, not the cover's.
TEST(Screenshot, RaisesTheWindowAboveOthers)
{
    wxFrame* frame = drawnFrame("The window under test");
    wxFrame* cover = drawnFrame("A window over it");
    const std::string coverPath = GuiTest::screenshot(cover, "screenshot-cover-window");
    const std::string framePath = GuiTest::screenshot(frame, "screenshot-raised-window");
    ASSERT_FALSE(coverPath.empty());
    ASSERT_FALSE(framePath.empty());

    auto load = [](const std::string& path) {
        return std::unique_ptr<GdkPixbuf, void (*)(gpointer)>(gdk_pixbuf_new_from_file(path.c_str(), nullptr),
                                                               g_object_unref);
    };
    const auto coverImage = load(coverPath);
    const auto frameImage = load(framePath);
    ASSERT_TRUE(coverImage && frameImage);
    ASSERT_EQ(gdk_pixbuf_get_width(coverImage.get()), gdk_pixbuf_get_width(frameImage.get()));
    ASSERT_EQ(gdk_pixbuf_get_height(coverImage.get()), gdk_pixbuf_get_height(frameImage.get()));
    const gsize bytes = static_cast<gsize>(gdk_pixbuf_get_rowstride(frameImage.get())) *
                        static_cast<gsize>(gdk_pixbuf_get_height(frameImage.get()));
    EXPECT_NE(std::memcmp(gdk_pixbuf_get_pixels(coverImage.get()), gdk_pixbuf_get_pixels(frameImage.get()), bytes), 0)
        << "the screenshot shows the window that covered it";

    cover->Destroy();
    frame->Destroy();
    GuiTest::pump();
}
