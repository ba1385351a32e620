/*
 * Drives the wx and GTK event loops for tests, and turns windows into PNG screenshots that are
 * checked for undrawn, blank and cut content. screenshot waits until the wx top-level window is
 * mapped, then passes its X id to save. save paints the window with a sentinel background, asks it
 * to redraw, and captures it through runUntil until no sentinel pixel is left and two captures in
 * a row match. capture converts the XImage to an RGB pixbuf through the visual's masks and counts
 * sentinel pixels along the way; write stores the result under screenshotFolder. After the
 * picture, cutTexts walks the GTK widget tree for texts given less room than they ask for.
 */
#include "GuiTest.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/window.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace GuiTest {

void GtestModalHook::ReportFailure(const wxString& msg)
{
    // The failure is non-fatal, so the current test goes on after a dialog expectation fails.
    ADD_FAILURE() << "Modal dialog expectation: " << msg.utf8_str().data();
}

void pump()
{
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    if (wxTheApp)
        wxTheApp->ProcessPendingEvents();
    // At most 1000 dispatches per call, so a handler that keeps posting events cannot stop pump
    // from returning.
    for (int i = 0; loop && i < 1000 && loop->Pending(); ++i)
        loop->Dispatch();
    // GTK's queue is emptied with non-blocking iterations (FALSE), so pump never waits here.
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
    // A second ProcessPendingEvents picks up events posted by the handlers just dispatched, before
    // the idle handlers run.
    if (wxTheApp) {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
    }
}

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The pump comes before each check and the deadline test comes after it, so `done` is
        // tried at least once, even with a zero timeout.
        pump();
        if (done())
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        // Sleeps only until the next event arrives (or 50 ms pass, to look at `done` again:
        // other threads change what it reads without an event).
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        wxEventLoopBase* loop = wxEventLoopBase::GetActive();
        // With no active loop nothing waits here, and the function spins, pumping until the
        // deadline.
        if (loop)
            loop->DispatchTimeout(static_cast<unsigned long>(std::min<long long>(left.count(), 50)));
    }
}

std::string screenshotFolder()
{
    // A variable that is set but empty counts as unset. Next comes the compile-time default when
    // it is defined, then a folder relative to the working directory.
    if (const char* folder = std::getenv("OMBRIX_SCREENSHOT_DIR"); folder && *folder)
        return folder;
#ifdef OMBRIX_SCREENSHOT_DEFAULT_DIR
    return OMBRIX_SCREENSHOT_DEFAULT_DIR;
#else
    return "screenshots";
#endif
}

namespace {

struct PixbufRelease {
    void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
struct XImageRelease {
    void operator()(XImage* i) const { XDestroyImage(i); }
};

using Image = std::unique_ptr<GdkPixbuf, PixbufRelease>;

// A colour no theme paints. The X server fills the window with it before the window is asked to
// draw itself, so any of it left in a capture is area the window has not drawn (without it, a
// window that has not drawn yet shows whatever lay there before: an earlier window, or black).
constexpr unsigned short kUndrawnRed = 0xfe00, kUndrawnGreen = 0x0100, kUndrawnBlue = 0xfd00;

// viewable is true once the window was mapped and placed, even when no pixels could be read;
// undrawn counts raw pixels equal to the sentinel pixel value.
struct Capture {
    Image image;
    bool viewable = false;
    long undrawn = 0;
};

// Counts the trailing zero bits: mask 0xff00 gives 8. A zero mask gives 0.
int shiftOf(unsigned long mask)
{
    int shift = 0;
    while (mask && !(mask & 1UL)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// Scales a colour field to 0..255. For a 5-bit mask 0xf800, pixel 0xf800 gives value 31 and max
// 31, so 255; a field value of 16 gives 16*255/31 = 131.
guchar channel(unsigned long pixel, unsigned long mask)
{
    if (!mask)
        return 0;
    const unsigned long value = (pixel & mask) >> shiftOf(mask);
    const unsigned long max = mask >> shiftOf(mask);
    return static_cast<guchar>(value * 255 / max);
}

// The window's area as it is on screen (the part inside the screen), and how many of its pixels
// still hold the undrawn colour.
Capture capture(Display* display, ::Window window, unsigned long undrawnPixel)
{
    Capture out;
    GdkDisplay* gdkDisplay = gdk_display_get_default();
    // Any X error from the calls up to the pop is trapped and ignored, so a failing call just
    // leaves raw empty.
    gdk_x11_display_error_trap_push(gdkDisplay);
    XWindowAttributes attributes;
    ::Window child = 0;
    int rootX = 0, rootY = 0;
    std::unique_ptr<XImage, XImageRelease> raw;
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable &&
        XTranslateCoordinates(display, window, attributes.root, 0, 0, &rootX, &rootY, &child)) {
        out.viewable = true;
        const int screenWidth = WidthOfScreen(attributes.screen), screenHeight = HeightOfScreen(attributes.screen);
        // Clips the window to the screen in window coordinates. A 300-wide window at rootX -50 on
        // an 800-wide screen gives x0 = 50 and x1 = min(300, 850) = 300, so 250 columns are read.
        const int x0 = std::max(0, -rootX), y0 = std::max(0, -rootY);
        const int x1 = std::min(attributes.width, screenWidth - rootX);
        const int y1 = std::min(attributes.height, screenHeight - rootY);
        // A window wholly off screen yields no image, but viewable stays true.
        if (x1 > x0 && y1 > y0)
            raw.reset(XGetImage(display, window, x0, y0, static_cast<unsigned>(x1 - x0),
                                static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap));
    }
    gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
    if (!raw)
        return out;
    // Three 8-bit channels and no alpha; rows are addressed by the rowstride, which may exceed
    // width*3.
    out.image.reset(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, raw->width, raw->height));
    const int stride = gdk_pixbuf_get_rowstride(out.image.get());
    guchar* pixels = gdk_pixbuf_get_pixels(out.image.get());
    const Visual* visual = attributes.visual;
    for (int y = 0; y < raw->height; ++y) {
        for (int x = 0; x < raw->width; ++x) {
            const unsigned long pixel = XGetPixel(raw.get(), x, y);
            // Compared on the raw pixel value, before the RGB conversion could make it equal to a
            // nearby colour.
            if (pixel == undrawnPixel)
                ++out.undrawn;
            guchar* rgb = pixels + y * stride + x * 3;
            rgb[0] = channel(pixel, visual->red_mask);
            rgb[1] = channel(pixel, visual->green_mask);
            rgb[2] = channel(pixel, visual->blue_mask);
        }
    }
    return out;
}

// A window that shows nothing but one colour holds nothing a user could read.
bool blank(const Image& image)
{
    // Each pixel's three channels are compared with the first pixel's; a missing image counts as
    // blank.
    if (!image)
        return true;
    const int stride = gdk_pixbuf_get_rowstride(image.get());
    const guchar* pixels = gdk_pixbuf_get_pixels(image.get());
    for (int y = 0; y < gdk_pixbuf_get_height(image.get()); ++y)
        for (int x = 0; x < gdk_pixbuf_get_width(image.get()); ++x)
            for (int c = 0; c < 3; ++c)
                if (pixels[y * stride + x * 3 + c] != pixels[c])
                    return false;
    return true;
}

bool same(const Image& a, const Image& b)
{
    // A missing image, or a different size or stride, counts as different. So the first look in
    // save, which has no previous image, never matches.
    if (!a || !b || gdk_pixbuf_get_width(a.get()) != gdk_pixbuf_get_width(b.get()) ||
        gdk_pixbuf_get_height(a.get()) != gdk_pixbuf_get_height(b.get()) ||
        gdk_pixbuf_get_rowstride(a.get()) != gdk_pixbuf_get_rowstride(b.get()))
        return false;
    const gsize size = static_cast<gsize>(gdk_pixbuf_get_rowstride(a.get())) * gdk_pixbuf_get_height(a.get());
    return std::memcmp(gdk_pixbuf_get_pixels(a.get()), gdk_pixbuf_get_pixels(b.get()), size) == 0;
}

std::string write(const Image& image, const std::string& name)
{
    std::error_code ec;
    // A failure to create the folder is ignored here; it shows up as the save failure below.
    std::filesystem::create_directories(screenshotFolder(), ec);
    const std::string path = screenshotFolder() + "/" + name + ".png";
    GError* error = nullptr;
    // On failure the test fails and "" is returned; the GError is freed only when one was set.
    if (!gdk_pixbuf_save(image.get(), path.c_str(), "png", &error, nullptr)) {
        ADD_FAILURE() << "Screenshot " << path << " not written: " << (error ? error->message : "?");
        if (error)
            g_error_free(error);
        return std::string();
    }
    return path;
}

std::string save(::Window window, const std::string& name, std::chrono::milliseconds timeout)
{
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    GdkDisplay* gdkDisplay = gdk_display_get_default();
    // Waits for the map first, so the raise, background change and clear below act on a viewable
    // window.
    const bool viewable = runUntil(
        [&] {
            XWindowAttributes attributes;
            gdk_x11_display_error_trap_push(gdkDisplay);
            const bool ok = XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
            gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
            return ok;
        },
        timeout);
    if (!viewable) {
        ADD_FAILURE() << "The window for screenshot " << name << " never came on screen";
        return std::string();
    }
    // Fill the window with the undrawn colour and ask it to draw itself again (an Expose); once
    // the colour is gone and two looks in a row agree, the window has drawn all of itself.
    gdk_x11_display_error_trap_push(gdkDisplay);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    XColor undrawn{};
    undrawn.red = kUndrawnRed;
    undrawn.green = kUndrawnGreen;
    undrawn.blue = kUndrawnBlue;
    undrawn.flags = DoRed | DoGreen | DoBlue;
    XAllocColor(display, attributes.colormap, &undrawn);
    XRaiseWindow(display, window);
    XSetWindowBackground(display, window, undrawn.pixel);
    // Zero width and height mean the whole window; exposures True makes the server send Expose
    // events, so the client redraws.
    XClearArea(display, window, 0, 0, 0, 0, True);
    XFlush(display);
    gdk_x11_display_error_trap_pop_ignored(gdkDisplay);

    Capture shot;
    Image previous;
    // The result is not needed: the last shot is judged below whether or not the wait succeeded.
    runUntil(
        [&] {
            // Keeps the previous shot so that consecutive captures can be compared; at least two
            // captures are needed before this can return true.
            previous = std::move(shot.image);
            shot = capture(display, window, undrawn.pixel);
            return shot.viewable && shot.image && shot.undrawn == 0 && !blank(shot.image) &&
                   same(shot.image, previous);
        },
        timeout);

    // The toolkit paints every pixel itself and wants no background from the server.
    gdk_x11_display_error_trap_push(gdkDisplay);
    XSetWindowBackgroundPixmap(display, window, None);
    XFlush(display);
    gdk_x11_display_error_trap_pop_ignored(gdkDisplay);

    if (!shot.image) {
        ADD_FAILURE() << "The window for screenshot " << name << " could not be read";
        return std::string();
    }
    // What it showed is written either way, to look at when the test fails.
    const std::string path = write(shot.image, name);
    // Undrawn pixels are reported before blankness, so a window left entirely in the sentinel
    // colour is reported as undrawn.
    if (shot.undrawn > 0) {
        ADD_FAILURE() << "The window for screenshot " << name << " was never drawn (" << shot.undrawn
                      << " pixels left undrawn)";
        return std::string();
    }
    if (blank(shot.image)) {
        ADD_FAILURE() << "The window for screenshot " << name << " is blank";
        return std::string();
    }
    return path;
}

void collectCut(GtkWidget* widget, std::vector<std::string>& out)
{
    // Returns before the recursion, so a hidden or unmapped widget hides its whole subtree from
    // the check.
    if (!gtk_widget_get_mapped(widget) || !gtk_widget_get_child_visible(widget))
        return;
    std::string text;
    if (GTK_IS_LABEL(widget))
        text = gtk_label_get_text(GTK_LABEL(widget));
    else if (GTK_IS_CELL_VIEW(widget))
        text = "(the shown entry of a choice)";
    // A label that ends in an ellipsis by design shows that it is shortened.
    const bool ellipsized = GTK_IS_LABEL(widget) && gtk_label_get_ellipsize(GTK_LABEL(widget)) != PANGO_ELLIPSIZE_NONE;
    if ((GTK_IS_LABEL(widget) && !ellipsized) || GTK_IS_CELL_VIEW(widget)) {
        GtkAllocation given{};
        gtk_widget_get_allocation(widget, &given);
        int minimum = 0, naturalWidth = 0, naturalHeight = 0;
        gtk_widget_get_preferred_width(widget, &minimum, &naturalWidth);
        // The height is measured at the larger of the given and natural widths. For a label given
        // 80 wide with natural width 120, the height needed at 120 is used.
        gtk_widget_get_preferred_height_for_width(widget, std::max(given.width, naturalWidth), &minimum, &naturalHeight);
        // Either dimension falling short counts: a label given 80 x 20 that needs 120 x 17 is
        // reported because of its width alone.
        if (given.width < naturalWidth || given.height < naturalHeight)
            out.push_back("\"" + text + "\" has " + std::to_string(given.width) + " x " + std::to_string(given.height) +
                          ", needs " + std::to_string(naturalWidth) + " x " + std::to_string(naturalHeight));
    }
    if (GTK_IS_CONTAINER(widget)) {
        // forall, rather than foreach, also reaches internal children such as a combo box's cell
        // view.
        gtk_container_forall(
            GTK_CONTAINER(widget),
            [](GtkWidget* child, gpointer data) { collectCut(child, *static_cast<std::vector<std::string>*>(data)); },
            &out);
    }
}

} // namespace

std::vector<std::string> cutTexts(wxWindow* window)
{
    std::vector<std::string> out;
    // A null window, or one without a GTK widget, yields an empty list.
    if (window && window->GetHandle())
        collectCut(window->GetHandle(), out);
    return out;
}

void pressKey(wxWindow* window, unsigned int keyval)
{
    GtkWidget* top = wxGetTopLevelParent(window)->GetHandle();
    GdkWindow* gdkWindow = top ? gtk_widget_get_window(top) : nullptr;
    // Without a GdkWindow on the top-level (not yet realized), the test fails and nothing is sent.
    if (!gdkWindow) {
        ADD_FAILURE() << "No window on screen for the key press";
        return;
    }
    GdkDisplay* display = gdk_window_get_display(gdkWindow);
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    // The event holds its own reference to the window, which gdk_event_free releases.
    event->key.window = GDK_WINDOW(g_object_ref(gdkWindow));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    // Uses the first keycode the keymap offers for the keyval; if it offers none, hardware_keycode
    // keeps the value gdk_event_new gave it.
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count) && count > 0)
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    // gtk_main_do_event dispatches synchronously, so the key's handlers have run when pressKey
    // returns.
    gtk_main_do_event(event);
    gdk_event_free(event);
}

std::string screenshot(wxWindow* window, const std::string& name, std::chrono::milliseconds timeout)
{
    if (!window) {
        ADD_FAILURE() << "No window for screenshot " << name;
        return std::string();
    }
    wxWindow* top = wxGetTopLevelParent(window);
    // Waits until the wx and GTK sides agree: shown, mapped and backed by a GdkWindow, whose X id
    // save needs.
    const bool shown = runUntil(
        [&] {
            GtkWidget* widget = top->GetHandle();
            return top->IsShownOnScreen() && widget && gtk_widget_get_mapped(widget) && gtk_widget_get_window(widget);
        },
        timeout);
    if (!shown) {
        ADD_FAILURE() << "Window for screenshot " << name << " never came on screen";
        return std::string();
    }
    const std::string path = save(gdk_x11_window_get_xid(gtk_widget_get_window(top->GetHandle())), name, timeout);
    // Cut texts are checked even when save failed, so one call can report both problems.
    for (const std::string& cut : cutTexts(top))
        ADD_FAILURE() << "A text of the window for screenshot " << name << " is cut: " << cut;
    return path;
}

std::string screenshotX11(unsigned long xid, const std::string& name, std::chrono::milliseconds timeout)
{
    return save(xid, name, timeout);
}

} // namespace GuiTest
