/*
 * Decides whether the desktop can show a tray icon. It first asks the session bus's
 * StatusNotifierWatcher whether a host is registered. Only when that answer is not a plain yes
 * does it fall back to the toolkit's XEmbed check, and it logs both findings at debug level. The
 * three release structs let unique_ptr free GLib objects on every return path.
 */
#include "DesktopTrayHost.h"

#include <Poco/Logger.h>

#include <gio/gio.h>
#include <wx/taskbar.h>

#include <memory>

namespace Ombrix {

namespace {

// A watcher that hangs must not hold up the start of the program for long.
constexpr int kBusTimeoutMs = 2000;

struct GObjectRelease {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct GVariantRelease {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct GErrorRelease {
    void operator()(GError* e) const { g_error_free(e); }
};

} // namespace

bool DesktopTrayHost::hasTray()
{
    const bool sni = hasStatusNotifierHost();
    const bool xembed = !sni && hasXEmbedTray();
    Poco::Logger::get("Sync").debug(std::string("Tray check: StatusNotifier host ") + (sni ? "present" : "absent") +
                                    (sni ? std::string() : std::string(", XEmbed tray ") + (xembed ? "present" : "absent")));
    return sni || xembed;
}

bool DesktopTrayHost::hasStatusNotifierHost()
{
    GError* raw = nullptr;
    // Without a session bus connection there can be no StatusNotifier host, so the answer is no.
    std::unique_ptr<GDBusConnection, GObjectRelease> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    std::unique_ptr<GError, GErrorRelease> error(raw);
    if (!bus)
        return false;
    raw = nullptr;
    // NO_AUTO_START keeps this question from starting a watcher, and the call gives up after
    // kBusTimeoutMs (2000 ms).
    std::unique_ptr<GVariant, GVariantRelease> reply(g_dbus_connection_call_sync(
        bus.get(), "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMs, nullptr, &raw));
    // reset frees any error left from the bus connection before it takes the call's error.
    error.reset(raw);
    if (!reply)
        return false;
    GVariant* boxed = nullptr;
    g_variant_get(reply.get(), "(v)", &boxed);
    std::unique_ptr<GVariant, GVariantRelease> value(boxed);
    // Anything other than a boolean true, such as a missing or wrongly typed property, counts as
    // no host.
    return value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value.get());
}

bool DesktopTrayHost::hasXEmbedTray()
{
    return wxTaskBarIconBase::IsAvailable();
}

} // namespace Ombrix
