#pragma once

// The private keyring of a test session (tests/app/keyring/run-in-private-keyring.sh and
// tests/uiharness/run-under-xvfb.sh start one, unlocked with kPassword), driven from outside as
// the desktop would: a collection locked, unlocked again or made without a prompt (through the
// keyring daemon's own interface), another collection made the default, the items of a name
// counted, its daemon's process found. Over the session bus only; the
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

// The object path a reply of one path names (released here); empty for none or no reply.
inline std::string pathOf(GVariant* reply)
{
    if (!reply)
        return std::string();
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    std::string named = path;
    g_variant_unref(reply);
    return named == "/" ? std::string() : named;
}

// The object path of the default collection; empty when there is none.
inline std::string defaultCollection(std::string& error)
{
    return pathOf(call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                       "ReadAlias", g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), error));
}

// Empty when it worked, otherwise why not.
inline std::string lock(const std::string& collection)
{
    std::string error;
    const gchar* paths[] = {collection.c_str(), nullptr};
    GVariant* reply = call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                           "Lock", g_variant_new("(^ao)", paths), G_VARIANT_TYPE("(aoo)"), error);
    if (reply)
        g_variant_unref(reply);
    return error;
}

// `act` (lock, unlock) on the default collection; empty when it worked, otherwise why not.
inline std::string onDefault(std::string (*act)(const std::string&))
{
    std::string error;
    const std::string collection = defaultCollection(error);
    if (collection.empty())
        return error.empty() ? "no default collection" : error;
    return act(collection);
}

inline std::string lockDefault()
{
    return onDefault(lock);
}

// Calls one of the keyring daemon's own methods that take a collection's password (kPassword)
// instead of a prompt: (collection or properties, the password in a plain session) as `head`
// builds it from the session's path and the secret. Null (and `error` set) when it failed.
template <typename Build>
GVariant* withPassword(const char* method, Build head, const GVariantType* reply, std::string& error)
{
    // Held for the whole call: the session opened below lives as long as this connection, and
    // the calls find the bus's shared connection while it is held.
    GDBusConnection* held = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!held) {
        error = "no session bus";
        return nullptr;
    }
    struct Release {
        GDBusConnection* bus;
        ~Release() { g_object_unref(bus); }
    } release{held};
    GVariant* opened = call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                            "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")),
                            G_VARIANT_TYPE("(vo)"), error);
    if (!opened)
        return nullptr;
    GVariant* output = nullptr;
    const gchar* session = nullptr;
    g_variant_get(opened, "(v&o)", &output, &session);
    GVariant* secret = g_variant_new("(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                                     g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kPassword, std::strlen(kPassword), 1),
                                     "text/plain");
    GVariant* done = call("org.freedesktop.secrets", "/org/freedesktop/secrets",
                          "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", method, head(secret), reply,
                          error);
    g_variant_unref(output);
    g_variant_unref(opened);
    return done;
}

inline std::string unlock(const std::string& collection)
{
    std::string error;
    GVariant* done = withPassword(
        "UnlockWithMasterPassword",
        [&](GVariant* secret) { return g_variant_new("(o@(oayays))", collection.c_str(), secret); }, nullptr, error);
    if (done)
        g_variant_unref(done);
    return error;
}

inline std::string unlockDefault()
{
    return onDefault(unlock);
}

// A new collection, open, its password kPassword; its object path, or empty (and `error` set).
inline std::string createCollection(const std::string& label, std::string& error)
{
    GVariant* done = withPassword(
        "CreateWithMasterPassword",
        [&](GVariant* secret) {
            GVariantBuilder properties;
            g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                                  g_variant_new_string(label.c_str()));
            return g_variant_new("(a{sv}@(oayays))", &properties, secret);
        },
        G_VARIANT_TYPE("(o)"), error);
    return pathOf(done);
}

// Makes the collection the default one, as the user may in the desktop's keyring manager.
inline std::string setDefault(const std::string& collection)
{
    std::string error;
    GVariant* reply = call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                           "SetAlias", g_variant_new("(so)", "default", collection.c_str()), nullptr, error);
    if (reply)
        g_variant_unref(reply);
    return error;
}

// How many items with these attributes the keyring holds in all its collections, locked or not;
// -1 when it cannot be asked.
inline int countItems(const std::string& kind, const std::string& scope)
{
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "kind", kind.c_str());
    g_variant_builder_add(&attributes, "{ss}", "scope", scope.c_str());
    std::string error;
    GVariant* reply = call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                           "SearchItems", g_variant_new("(a{ss})", &attributes), G_VARIANT_TYPE("(aoao)"), error);
    if (!reply)
        return -1;
    GVariant* unlocked = g_variant_get_child_value(reply, 0);
    GVariant* locked = g_variant_get_child_value(reply, 1);
    const int count = static_cast<int>(g_variant_n_children(unlocked) + g_variant_n_children(locked));
    g_variant_unref(unlocked);
    g_variant_unref(locked);
    g_variant_unref(reply);
    return count;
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
