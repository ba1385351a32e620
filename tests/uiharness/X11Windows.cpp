/*
 * Inspects the X display's top-level windows through a connection that each object opens for
 * itself and keeps in Impl. The constructor subscribes to the root's substructure events, so map
 * and create notifications arrive on that connection. waitForTitle drains those events and uses
 * them only as wake-ups before scanning visible(), which lists the root's viewable children with
 * their titles from titleOf. iconSizes reads an icon property of a window id, and requestClose
 * sends a close message to one.
 */
#include "X11Windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>

#include <stdexcept>

namespace GuiTest {

struct X11Windows::Impl {
    Display* display = nullptr;
    ::Window root = 0;
};

X11Windows::X11Windows() : impl_(std::make_unique<Impl>())
{
    impl_->display = XOpenDisplay(nullptr);
    if (!impl_->display)
        throw std::runtime_error("no X display");
    impl_->root = DefaultRootWindow(impl_->display);
    // Without this subscription the connection gets no events, and waitForTitle's poll would only
    // end at its 100 ms cap.
    XSelectInput(impl_->display, impl_->root, SubstructureNotifyMask);
}

X11Windows::~X11Windows()
{
    // The constructor throws before a null display is stored, so the display closed here is always
    // one that opened.
    XCloseDisplay(impl_->display);
}

namespace {

std::string titleOf(Display* display, ::Window window)
{
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    // _NET_WM_NAME is requested as UTF8_STRING, up to 4096 32-bit units. When the property is
    // absent, data stays null, and the legacy name from XFetchName is used instead.
    if (XGetWindowProperty(display, window, netName, 0, 4096, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        return title;
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

} // namespace

std::vector<X11Windows::Window> X11Windows::visible()
{
    std::vector<Window> out;
    ::Window rootReturn = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(impl_->display, impl_->root, &rootReturn, &parent, &children, &count))
        return out;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        // Only viewable children count; a window whose attributes cannot be read is skipped.
        if (!XGetWindowAttributes(impl_->display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        out.push_back({children[i], titleOf(impl_->display, children[i])});
    }
    if (children)
        XFree(children);
    return out;
}

unsigned long X11Windows::waitForTitle(const std::string& title, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Drain what arrived; then look: a window mapped before the call is found as well.
        while (XPending(impl_->display)) {
            XEvent event;
            XNextEvent(impl_->display, &event);
        }
        for (const Window& w : visible()) {
            if (w.title == title)
                return w.id;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return 0;
        // A title may be set after the map: look again at least every 100 ms.
        pollfd fd{ConnectionNumber(impl_->display), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
    }
}

std::vector<std::pair<int, int>> X11Windows::iconSizes(unsigned long id)
{
    std::vector<std::pair<int, int>> sizes;
    const Atom icon = XInternAtom(impl_->display, "_NET_WM_ICON", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(impl_->display, id, icon, 0, 1L << 22, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) != Success ||
        !data)
        return sizes;
    // Width, height, then width x height pixels, for each icon; format 32 comes as longs.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    // Walks the packed list: at index i come two header values, then width*height pixels. It stops
    // at a zero size or when the pixels would run past count. For count 2+16*16 it records (16,16)
    // and ends with i = 258.
    for (unsigned long i = 0; i + 2 <= count;) {
        const unsigned long width = values[i], height = values[i + 1];
        if (width == 0 || height == 0 || width * height > count - i - 2)
            break;
        sizes.emplace_back(static_cast<int>(width), static_cast<int>(height));
        i += 2 + width * height;
    }
    XFree(data);
    return sizes;
}

void X11Windows::requestClose(unsigned long id)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = id;
    event.xclient.message_type = XInternAtom(impl_->display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // l[0] names the protocol being invoked and l[1] carries its timestamp, the layout ICCCM gives
    // WM_PROTOCOLS messages.
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(impl_->display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // Sent straight to the window with an empty event mask, so only the window's owner receives
    // it; the flush sends it before the call returns.
    XSendEvent(impl_->display, id, False, NoEventMask, &event);
    XFlush(impl_->display);
}

} // namespace GuiTest
