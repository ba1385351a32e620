#pragma once

// The private keyring of a test session (tests/app/keyring/run-in-private-keyring.sh and
// tests/uiharness/run-under-xvfb.sh start one, unlocked with kPassword), driven from outside as
// the desktop would: its default collection locked, unlocked again without a prompt (through the
// keyring daemon's own interface), its daemon's process found. Over the session bus only; the
// program using it links GIO.

#include <gio/gio.h>
#include <sys/types.h>

#include <cstring>
#include <string>

namespace TestSupport::PrivateKeyring {

inline const char* const kPassword = "test-keyring-pw";

// A call on the session bus; null (and `error` set) when it failed.
inline GVariant* call(const char* service, const char* path, const char* interface, const char* method,
                      GVariant* arguments, const GVariantType* reply, std::string& error)
{
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
        error = "no session bus";
        return nullptr;
    }
    GError* failure = nullptr;
    GVariant* result = g_dbus_connection_call_sync(bus, service, path, interface, method, arguments, reply,
                                                   G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &failure);
    if (failure) {
        error = failure->message;
        g_error_free(failure);
    }
    g_object_unref(bus);
    return result;
}

// The object path of the default collection; empty when there is none.
inline std::string defaultCollection(std::string& error)
{
    GVariant* reply = call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                           "ReadAlias", g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), error);
    if (!reply)
        return std::string();
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    std::string collection = path;
    g_variant_unref(reply);
    return collection == "/" ? std::string() : collection;
}

// Empty when it worked, otherwise why not.
inline std::string lockDefault()
{
    std::string error;
    const std::string collection = defaultCollection(error);
    if (collection.empty())
        return error.empty() ? "no default collection" : error;
    const gchar* paths[] = {collection.c_str(), nullptr};
    GVariant* reply = call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                           "Lock", g_variant_new("(^ao)", paths), G_VARIANT_TYPE("(aoo)"), error);
    if (reply)
        g_variant_unref(reply);
    return error;
}

inline std::string unlockDefault()
{
    // Held for the whole unlock: the session opened below lives as long as this connection, and
    // the calls find the bus's shared connection while it is held.
    GDBusConnection* held = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!held)
        return "no session bus";
    struct Release {
        GDBusConnection* bus;
        ~Release() { g_object_unref(bus); }
    } release{held};
    std::string error;
    const std::string collection = defaultCollection(error);
    if (collection.empty())
        return error.empty() ? "no default collection" : error;
    GVariant* opened = call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                            "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")),
                            G_VARIANT_TYPE("(vo)"), error);
    if (!opened)
        return error;
    GVariant* output = nullptr;
    const gchar* session = nullptr;
    g_variant_get(opened, "(v&o)", &output, &session);
    GVariant* secret = g_variant_new("(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                                     g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kPassword, std::strlen(kPassword), 1),
                                     "text/plain");
    GVariant* done = call("org.freedesktop.secrets", "/org/freedesktop/secrets",
                          "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                          g_variant_new("(o@(oayays))", collection.c_str(), secret), nullptr, error);
    if (done)
        g_variant_unref(done);
    g_variant_unref(output);
    g_variant_unref(opened);
    return error;
}

// The keyring daemon's process; 0 when it cannot be found.
inline pid_t daemon()
{
    std::string error;
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"),
                           G_VARIANT_TYPE("(u)"), error);
    guint32 pid = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &pid);
        g_variant_unref(reply);
    }
    return static_cast<pid_t>(pid);
}

} // namespace TestSupport::PrivateKeyring
