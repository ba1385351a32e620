// A stand-in for the desktop's notification daemon on the session bus: it owns
// "org.freedesktop.Notifications", answers the server information and capabilities, and prints
// every Notify call as one line "NOTIFY\t<app>\t<icon>\t<summary>\t<body>" (flushed at once).
// It prints "READY" once it owns the name. The windowed tests run it as a child to see the
// real call that a notice makes.
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

// Introspection data for the one interface the object exports. GDBus checks each incoming call
// against these signatures before onCall runs, so the format string that onCall uses to unpack
// Notify can rely on exactly this layout: s u s s s as a{sv} i in, and one u out.
const char* const kIntrospection =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "</interface></node>";

// Each Notify call returns the current value and then increments it, so replies run 1, 2, 3 for
// the life of the process and never 0.
guint nextId = 1;

// One handler serves every method of the registered object and dispatches on the method name
// alone. The interface name and object path are not checked.
void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
            GDBusMethodInvocation* invocation, gpointer)
{
    const std::string name = method;
    if (name == "GetServerInformation") {
        // Four strings, matching the four out arguments declared for GetServerInformation.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "tests", "1.0", "1.2"));
    } else if (name == "GetCapabilities") {
        const gchar* caps[] = {"body", "body-markup", nullptr};
        // "^as" builds the string array from a null-terminated C array. Advertising body markup
        // tells a client that it may put markup in the body.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (name == "Notify") {
        const gchar* app = nullptr;
        const gchar* icon = nullptr;
        const gchar* summary = nullptr;
        const gchar* body = nullptr;
        guint32 replaces = 0;
        // Each &s borrows a string from parameters, which stays valid until the handler returns.
        // The actions, hints and timeout are matched but not stored, because their out pointers
        // are null.
        g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr,
                      nullptr);
        std::printf("NOTIFY\t%s\t%s\t%s\t%s\n", app, icon, summary, body);
        // Stdout to a pipe is block-buffered, so without the flush a test reading line by line
        // would not see the call while the daemon still runs.
        std::fflush(stdout);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", nextId++));
    } else {
        // CloseNotification and any other method get an empty reply.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

} // namespace

int main()
{
    GError* error = nullptr;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!info || !bus) {
        std::fprintf(stderr, "no session bus: %s\n", error ? error->message : "?");
        return 1;
    }
    // Only method calls are handled; there are no property getters or setters.
    static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, nullptr,
                                      nullptr, &error);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // REPLACE asks to take the name from a current owner. When the name is acquired, READY is
    // printed. When it is lost or refused, the loop quits and main returns 0.
    g_bus_own_name_on_connection(
        bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_REPLACE,
        [](GDBusConnection*, const gchar*, gpointer) {
            std::printf("READY\n");
            std::fflush(stdout);
        },
        [](GDBusConnection*, const gchar*, gpointer data) { g_main_loop_quit(static_cast<GMainLoop*>(data)); }, loop,
        nullptr);
    g_main_loop_run(loop);
    return 0;
}
