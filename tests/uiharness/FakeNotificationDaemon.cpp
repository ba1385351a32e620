/*
 * Registers a fake notification service through FakeBusService. Its method handler answers the
 * capability and server-information queries with fixed values and records each Notify call.
 * Notices are appended under the mutex, which also guards notices() and the waits in waitFor(),
 * and each append wakes those waits through the condition variable.
 */
#include "FakeNotificationDaemon.h"

#include <gio/gio.h>

namespace GuiTest {

namespace {
const char* const kXml = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>)";
}

FakeNotificationDaemon::FakeNotificationDaemon()
{
    service_ = std::make_unique<FakeBusService>(
        "org.freedesktop.Notifications", "/org/freedesktop/Notifications", kXml,
        [this](const std::string& method, GVariant* parameters, const std::string&) -> GVariant* {
            // Any method outside the interface's four names gets null, which FakeBusService turns
            // into a D-Bus error.
            if (method == "GetCapabilities") {
                const gchar* caps[] = {"body", "body-markup", nullptr};
                return g_variant_new("(^as)", caps);
            }
            if (method == "GetServerInformation")
                return g_variant_new("(ssss)", "fake", "test", "1.0", "1.2");
            if (method == "CloseNotification")
                return g_variant_new("()");
            if (method != "Notify")
                return nullptr;
            const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
            guint32 replaces = 0;
            // Only the first five arguments are read; the &s format borrows strings from
            // parameters, and they are copied into the Notice before the handler returns.
            g_variant_get_child(parameters, 0, "&s", &app);
            g_variant_get_child(parameters, 1, "u", &replaces);
            g_variant_get_child(parameters, 2, "&s", &icon);
            g_variant_get_child(parameters, 3, "&s", &summary);
            g_variant_get_child(parameters, 4, "&s", &body);
            std::lock_guard<std::mutex> lock(mutex_);
            notices_.push_back({app, summary, body, icon});
            changed_.notify_all();
            // The returned id is the notice count after the append: the first Notify gets 1, the
            // third gets 3. replaces is read but plays no part.
            return g_variant_new("(u)", static_cast<guint32>(notices_.size()));
        },
        nullptr);
}

std::vector<FakeNotificationDaemon::Notice> FakeNotificationDaemon::notices() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return notices_;
}

bool FakeNotificationDaemon::waitFor(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns at once when count notices have already arrived; for example, a count of 0 is true
    // immediately.
    return changed_.wait_for(lock, timeout, [&] { return notices_.size() >= count; });
}

} // namespace GuiTest
