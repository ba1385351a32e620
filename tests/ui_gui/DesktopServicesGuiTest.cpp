// The real desktop pieces against real (private) desktop services: libnotify against a
// notification daemon on the session bus, the toolkit's clipboard, and the tray question against
// a StatusNotifier watcher on the bus and an XEmbed tray on the display.

#include "GuiTest.h"

#include "DesktopTrayHost.h"
#include "FakeNotificationDaemon.h"
#include "FakeStatusNotifierWatcher.h"
#include "LibnotifyNotifier.h"
#include "WxClipboard.h"

#include <wx/clipbrd.h>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

using namespace std::chrono_literals;

TEST(LibnotifyNotifierGui, BodiesReachTheDaemonEscapedAndANoticeWithoutDaemonIsDropped)
{
    Ombrix::LibnotifyNotifier notifier("didaredaz");
    // With no daemon yet on the session bus, notify returns false. Since notices[0] below is the
    // second call, this notice is not delivered later either.
    EXPECT_FALSE(notifier.notify("Ombrix", "nobody listens", "Ombrix")) << "no daemon on the bus yet";

    GuiTest::FakeNotificationDaemon daemon;
    ASSERT_TRUE(daemon.running());
    EXPECT_TRUE(notifier.notify("Ombrix & Co", "<b>report</b> & \"plan\".txt uploaded", "Ombrix"));
    // Invalid UTF-8 still counts as a successful send. The daemon must receive a body that keeps
    // the valid "bad " prefix and is itself valid UTF-8.
    EXPECT_TRUE(notifier.notify("Ombrix", std::string("bad \xff\xfe bytes"), "Ombrix"));
    ASSERT_TRUE(daemon.waitFor(2, 5s));
    const auto notices = daemon.notices();
    EXPECT_EQ(notices[0].appName, "didaredaz");
    EXPECT_EQ(notices[0].summary, "Ombrix & Co") << "the summary is plain text for the daemon";
    // Only the body is markup-escaped: <, >, & and double quotes become entities, while the
    // summary above arrives literally.
    EXPECT_EQ(notices[0].body, "&lt;b&gt;report&lt;/b&gt; &amp; &quot;plan&quot;.txt uploaded");
    EXPECT_EQ(notices[0].icon, "Ombrix");
    EXPECT_EQ(notices[1].body.rfind("bad ", 0), 0u);
    EXPECT_TRUE(g_utf8_validate(notices[1].body.c_str(), -1, nullptr));
}

TEST(WxClipboardGui, TextIsOnTheClipboardAsUnicode)
{
    Ombrix::WxClipboard clipboard;
    const std::string link = "https://cloud.test/s/ÄbC?x=1&y=2";
    ASSERT_TRUE(clipboard.setText(link));
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTextDataObject data;
    EXPECT_TRUE(wxTheClipboard->GetData(data));
    wxTheClipboard->Close();
    // Reading back through the toolkit's own clipboard and converting to UTF-8 checks that the
    // non-ASCII Ä and the query's & survive unchanged.
    EXPECT_EQ(std::string(data.GetText().utf8_str().data()), link);
}

namespace {

// An XEmbed system tray as far as the check can see: a window owning the tray selection.
class XEmbedTray {
public:
    XEmbedTray()
    {
        display_ = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        // A 1x1 window that is never mapped is enough, because only its ownership of the selection
        // is looked at.
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        // The selection name carries the default screen number, so screen 0 gives
        // _NET_SYSTEM_TRAY_S0.
        const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display_));
        selection_ = XInternAtom(display_, name.c_str(), False);
        XSetSelectionOwner(display_, selection_, window_, CurrentTime);
        // XSync pushes the ownership to the server so that a check made right after construction
        // already sees this window as the owner.
        XSync(display_, False);
    }
    ~XEmbedTray()
    {
        // Ownership is released before the window is destroyed, so the last check in the tray test
        // sees no tray again.
        XSetSelectionOwner(display_, selection_, None, CurrentTime);
        XDestroyWindow(display_, window_);
        XSync(display_, False);
    }

private:
    Display* display_;
    Window window_;
    Atom selection_;
};

} // namespace

TEST(DesktopTrayHostGui, AStatusNotifierHostOrAnXEmbedTrayEachSuffice)
{
    Ombrix::DesktopTrayHost host;
    EXPECT_FALSE(host.hasTray()) << "a bare display with no watcher and no tray";
    {
        // Built with false, the watcher runs without a host, and a watcher alone must not count as
        // a tray.
        GuiTest::FakeStatusNotifierWatcher watcher(false);
        ASSERT_TRUE(watcher.running());
        EXPECT_FALSE(host.hasTray()) << "a watcher without a host shows no indicator";
    }
    {
        GuiTest::FakeStatusNotifierWatcher watcher(true);
        ASSERT_TRUE(watcher.running());
        // With a host present, the StatusNotifier check passes while the XEmbed check fails, so
        // hasTray is true by the first path alone.
        EXPECT_TRUE(Ombrix::DesktopTrayHost::hasStatusNotifierHost());
        EXPECT_FALSE(Ombrix::DesktopTrayHost::hasXEmbedTray());
        EXPECT_TRUE(host.hasTray()) << "an indicator desktop without an XEmbed tray";
    }
    {
        // Owning the tray selection is the only thing this object does, and that alone makes both
        // the XEmbed check and hasTray true.
        XEmbedTray tray;
        EXPECT_TRUE(Ombrix::DesktopTrayHost::hasXEmbedTray());
        EXPECT_TRUE(host.hasTray());
    }
    // Each fake lives only inside its braces; once all are gone hasTray is false again, so it
    // answers from the current desktop on every call rather than keeping an earlier answer.
    EXPECT_FALSE(host.hasTray());
}
