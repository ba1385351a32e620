#include "GuiTest.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/window.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

namespace GuiTest {

void GtestModalHook::ReportFailure(const wxString& msg)
{
    ADD_FAILURE() << "Modal dialog expectation: " << msg.utf8_str().data();
}

void pump()
{
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    if (wxTheApp)
        wxTheApp->ProcessPendingEvents();
    for (int i = 0; loop && i < 1000 && loop->Pending(); ++i)
        loop->Dispatch();
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
    if (wxTheApp) {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
    }
}

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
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
        if (loop)
            loop->DispatchTimeout(static_cast<unsigned long>(std::min<long long>(left.count(), 50)));
    }
}

std::string screenshotFolder()
{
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
struct GdkWindowRelease {
    void operator()(GdkWindow* w) const { g_object_unref(w); }
};

using Image = std::unique_ptr<GdkPixbuf, PixbufRelease>;

Image capture(GdkWindow* window)
{
    return Image(gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window)));
}

// A window that is mapped but not drawn yet is one flat colour.
bool drawn(const Image& image)
{
    if (!image)
        return false;
    const int channels = gdk_pixbuf_get_n_channels(image.get());
    const int stride = gdk_pixbuf_get_rowstride(image.get());
    const guchar* pixels = gdk_pixbuf_get_pixels(image.get());
    for (int y = 0; y < gdk_pixbuf_get_height(image.get()); ++y)
        for (int x = 0; x < gdk_pixbuf_get_width(image.get()); ++x)
            for (int c = 0; c < std::min(channels, 3); ++c)
                if (pixels[y * stride + x * channels + c] != pixels[c])
                    return true;
    return false;
}

bool same(const Image& a, const Image& b)
{
    if (!a || !b || gdk_pixbuf_get_width(a.get()) != gdk_pixbuf_get_width(b.get()) ||
        gdk_pixbuf_get_height(a.get()) != gdk_pixbuf_get_height(b.get()) ||
        gdk_pixbuf_get_rowstride(a.get()) != gdk_pixbuf_get_rowstride(b.get()))
        return false;
    const gsize size = static_cast<gsize>(gdk_pixbuf_get_rowstride(a.get())) * gdk_pixbuf_get_height(a.get());
    return std::memcmp(gdk_pixbuf_get_pixels(a.get()), gdk_pixbuf_get_pixels(b.get()), size) == 0;
}

std::string save(GdkWindow* window, const std::string& name)
{
    Image image;
    Image previous;
    // Another process draws its window when it gets round to it: look until it has, and until
    // two looks in a row see the same picture (no half-drawn frame).
    runUntil([&] {
        previous = std::move(image);
        image = capture(window);
        return drawn(image) && same(image, previous);
    });
    if (!drawn(image)) {
        ADD_FAILURE() << "The window for " << name << " was never drawn";
        if (!image)
            return std::string();
    }
    std::error_code ec;
    std::filesystem::create_directories(screenshotFolder(), ec);
    const std::string path = screenshotFolder() + "/" + name + ".png";
    GError* error = nullptr;
    if (!gdk_pixbuf_save(image.get(), path.c_str(), "png", &error, nullptr)) {
        ADD_FAILURE() << "Screenshot " << path << " not written: " << (error ? error->message : "?");
        if (error)
            g_error_free(error);
        return std::string();
    }
    return path;
}

} // namespace

std::string screenshot(wxWindow* window, const std::string& name)
{
    if (!window) {
        ADD_FAILURE() << "No window for screenshot " << name;
        return std::string();
    }
    wxWindow* top = wxGetTopLevelParent(window);
    const bool shown = runUntil([&] {
        GtkWidget* widget = top->GetHandle();
        return top->IsShownOnScreen() && widget && gtk_widget_get_mapped(widget);
    });
    if (!shown) {
        ADD_FAILURE() << "Window for screenshot " << name << " never came on screen";
        return std::string();
    }
    top->Refresh();
    top->Update();
    pump();
    gdk_display_sync(gdk_display_get_default());
    return save(gtk_widget_get_window(top->GetHandle()), name);
}

std::string screenshotX11(unsigned long xid, const std::string& name)
{
    GdkDisplay* display = gdk_display_get_default();
    std::unique_ptr<GdkWindow, GdkWindowRelease> window(gdk_x11_window_foreign_new_for_display(display, xid));
    if (!window) {
        ADD_FAILURE() << "No X window " << xid << " for screenshot " << name;
        return std::string();
    }
    gdk_display_sync(display);
    return save(window.get(), name);
}

} // namespace GuiTest
