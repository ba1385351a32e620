/*
 * Serves one D-Bus object from a dedicated thread that has its own GLib main context, main loop
 * and session-bus connection. The constructor starts run() and blocks up to ten seconds, until
 * run() reports through settled_ whether the name was acquired or setup failed. Method calls and
 * property reads reach the stored handler functions on the service thread. The destructor asks the
 * loop to quit by invoking onto its context, then joins the thread, which unregisters the object
 * and closes the connection.
 */
#include "FakeBusService.h"

#include <gio/gio.h>

namespace GuiTest {

struct FakeBusService::Impl {
    FakeBusService* owner = nullptr;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
};

namespace {

// A null reply, or an empty handler, becomes the generic Failed error with the text refused; a
// non-null reply is handed to GIO as the return value.
void onMethod(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
              GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
{
    auto* handler = static_cast<FakeBusService::MethodHandler*>(data);
    GVariant* reply = (*handler) ? (*handler)(method, parameters, sender ? sender : "") : nullptr;
    if (reply)
        g_dbus_method_invocation_return_value(invocation, reply);
    else
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "refused");
}

GVariant* onProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError** error,
                     gpointer data)
{
    // Receives the pair of handler pointers registered as user data; only the second one is used
    // here.
    auto* handlers = static_cast<std::pair<FakeBusService::MethodHandler*, FakeBusService::PropertyHandler*>*>(data);
    GVariant* value = (*handlers->second) ? (*handlers->second)(property) : nullptr;
    if (!value)
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "no property %s", property);
    return value;
}

} // namespace

FakeBusService::FakeBusService(std::string busName, std::string objectPath, std::string introspectionXml,
                               MethodHandler methods, PropertyHandler properties)
    : busName_(std::move(busName)), objectPath_(std::move(objectPath)), xml_(std::move(introspectionXml)),
      methods_(std::move(methods)), properties_(std::move(properties))
{
    thread_ = std::thread([this] { run(); });
    // Gives up after ten seconds without a settle, and owned() stays false until run() reports.
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return settled_; });
}

bool FakeBusService::owned() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return owned_;
}

FakeBusService::~FakeBusService()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // impl_ is set only while the loop runs, so a quit is requested only then;
        // g_main_context_invoke runs the quit callback on the service thread's context.
        if (impl_)
            g_main_context_invoke(
                impl_->context, [](gpointer loop) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop*>(loop));
                    return G_SOURCE_REMOVE;
                },
                impl_->loop);
    }
    thread_.join();
}

void FakeBusService::run()
{
    Impl impl;
    impl.owner = this;
    impl.context = g_main_context_new();
    // The context is made thread-default before registering and owning the name, so GLib delivers
    // the incoming calls and the name callbacks on this loop.
    g_main_context_push_thread_default(impl.context);
    impl.loop = g_main_loop_new(impl.context, FALSE);

    const auto settle = [this](bool owned) {
        std::lock_guard<std::mutex> lock(mutex_);
        owned_ = owned;
        settled_ = true;
        changed_.notify_all();
    };

    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // A private connection, not the process's shared one; the bus flag sends Hello so it gets its
    // own unique name. Any failure leaves it null and the later steps are skipped.
    GDBusConnection* connection =
        address ? g_dbus_connection_new_for_address_sync(
                      address,
                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                      nullptr, nullptr, &error)
                : nullptr;
    g_free(address);
    GDBusNodeInfo* node = connection ? g_dbus_node_info_new_for_xml(xml_.c_str(), &error) : nullptr;
    // The pair lives on this stack and is registered as user data, which is why the object is
    // unregistered before run() returns.
    std::pair<MethodHandler*, PropertyHandler*> handlers{&methods_, &properties_};
    guint registration = 0;
    guint nameId = 0;
    if (node && node->interfaces && node->interfaces[0]) {
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection* c, const gchar* s, const gchar* p, const gchar* i, const gchar* m, GVariant* args,
               GDBusMethodInvocation* inv, gpointer data) {
                onMethod(c, s, p, i, m, args, inv,
                         static_cast<std::pair<MethodHandler*, PropertyHandler*>*>(data)->first);
            },
            onProperty, nullptr, {}};
        registration = g_dbus_connection_register_object(connection, objectPath_.c_str(), node->interfaces[0], &vtable,
                                                         &handlers, nullptr, &error);
    }
    if (registration) {
        // The copy of settle is kept in a stack struct that the name callbacks reach through user
        // data; it stays valid because the loop runs inside this scope.
        struct Callbacks {
            std::function<void(bool)> settle;
        } callbacks{settle};
        nameId = g_bus_own_name_on_connection(
            connection, busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer data) { static_cast<Callbacks*>(data)->settle(true); },
            [](GDBusConnection*, const gchar*, gpointer data) { static_cast<Callbacks*>(data)->settle(false); },
            &callbacks, nullptr);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Published only after the name request is queued, so the destructor can reach the
            // loop; it is cleared before the loop is freed.
            impl_ = &impl;
        }
        g_main_loop_run(impl.loop);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            impl_ = nullptr;
        }
        g_bus_unown_name(nameId);
        g_dbus_connection_unregister_object(connection, registration);
    } else {
        // A failed step before registration still settles the constructor's wait, reporting the
        // name as not owned.
        settle(false);
    }
    if (error)
        g_error_free(error);
    if (node)
        g_dbus_node_info_unref(node);
    if (connection) {
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
    g_main_loop_unref(impl.loop);
    g_main_context_pop_thread_default(impl.context);
    g_main_context_unref(impl.context);
}

} // namespace GuiTest
