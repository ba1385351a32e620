/*
 * Runs a fake StatusNotifier watcher on the bus through FakeBusService. It records each
 * RegisterStatusNotifierItem call together with the caller's unique name, under the mutex that
 * items() and registered() also take. Its properties report the configured host flag and the
 * registered item strings. The static helpers act as a host would: they make an asynchronous call
 * back to a registered item on the shared session connection and turn the event loop until the
 * reply arrives. menuLabels first reads the item's Menu path with itemProperty, then walks the
 * returned layout tree.
 */
#include "FakeStatusNotifierWatcher.h"

#include "GuiTest.h"

#include <gio/gio.h>

namespace GuiTest {

namespace {
const char* const kXml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>)";
}

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher(bool hostRegistered) : hostRegistered_(hostRegistered)
{
    service_ = std::make_unique<FakeBusService>(
        "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kXml,
        [this](const std::string& method, GVariant* parameters, const std::string& sender) -> GVariant* {
            // RegisterStatusNotifierHost and any other method are accepted with an empty reply and
            // are not recorded.
            if (method == "RegisterStatusNotifierItem") {
                const gchar* item = nullptr;
                g_variant_get_child(parameters, 0, "&s", &item);
                std::lock_guard<std::mutex> lock(mutex_);
                // A repeated registration is stored again; nothing is deduplicated.
                items_.push_back(item ? item : "");
                registered_.push_back({item ? item : "", sender});
            }
            return g_variant_new("()");
        },
        [this](const std::string& property) -> GVariant* {
            if (property == "IsStatusNotifierHostRegistered")
                return g_variant_new_boolean(hostRegistered_);
            if (property == "ProtocolVersion")
                return g_variant_new_int32(0);
            if (property == "RegisteredStatusNotifierItems") {
                std::lock_guard<std::mutex> lock(mutex_);
                GVariantBuilder builder;
                g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
                for (const std::string& item : items_)
                    g_variant_builder_add(&builder, "s", item.c_str());
                return g_variant_builder_end(&builder);
            }
            return nullptr;
        });
}

std::vector<std::string> FakeStatusNotifierWatcher::items() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return items_;
}

std::vector<FakeStatusNotifierWatcher::Item> FakeStatusNotifierWatcher::registered() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return registered_;
}

namespace {

// A method call to the bus name `to`, answered while the event loop turns (the callee may live in
// this very process); the reply, or null when none came (the call's own time-out ends the wait).
GVariant* callAndWait(const std::string& to, const std::string& path, const char* interface, const char* method,
                      GVariant* parameters, const GVariantType* replyType)
{
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
        // parameters is usually a floating reference that the call would consume; sinking and
        // dropping it here keeps the early return from leaking it.
        g_variant_unref(g_variant_ref_sink(parameters));
        return nullptr;
    }
    struct Call {
        GVariant* reply = nullptr;
        bool done = false;
    } call;
    g_dbus_connection_call(
        bus, to.c_str(), path.c_str(), interface, method, parameters, replyType, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* c = static_cast<Call*>(data);
            c->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            c->done = true;
        },
        &call);
    // The ten-second wait outlasts the call's own 5000 ms time-out, so a call that gets no answer
    // normally completes with a null reply before runUntil gives up.
    runUntil([&] { return call.done; }, std::chrono::seconds(10));
    g_object_unref(bus);
    return call.done ? call.reply : nullptr;
}

void collectLabels(GVariant* node, std::vector<std::string>& labels)
{
    // (ia{sv}av): id, properties, children
    GVariant* properties = g_variant_get_child_value(node, 1);
    const gchar* label = nullptr;
    // A node without a string label adds nothing, but its children are still visited.
    if (g_variant_lookup(properties, "label", "&s", &label) && label)
        labels.emplace_back(label);
    g_variant_unref(properties);
    GVariant* children = g_variant_get_child_value(node, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        // Each child is boxed in a variant (the av), so it is unwrapped before recursing, and both
        // references are dropped afterwards.
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        collectLabels(child, labels);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
}

} // namespace

std::string FakeStatusNotifierWatcher::itemProperty(const Item& item, const std::string& name)
{
    // The registered string serves as the object path and the registering sender as the
    // destination; Get asks for the property on the StatusNotifierItem interface.
    GVariant* reply = callAndWait(item.sender, item.service, "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()),
                                  G_VARIANT_TYPE("(v)"));
    if (!reply)
        return std::string();
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // Only string and object-path values come back as text, so Menu, an object path, reads the
    // same way as IconName; any other type gives an empty string.
    const bool text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
                      g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH);
    std::string result = text ? g_variant_get_string(value, nullptr) : "";
    g_variant_unref(value);
    g_variant_unref(reply);
    return result;
}

std::vector<std::string> FakeStatusNotifierWatcher::menuLabels(const Item& item)
{
    std::vector<std::string> labels;
    const std::string menu = itemProperty(item, "Menu");
    // An empty Menu means either no menu path or no answer, so no layout is requested.
    if (menu.empty())
        return labels;
    const gchar* wanted[] = {"label", nullptr};
    // Asks for the layout from item 0 with depth -1 and only the label property, so submenus
    // arrive in the same reply.
    GVariant* reply = callAndWait(item.sender, menu, "com.canonical.dbusmenu", "GetLayout",
                                  g_variant_new("(ii^as)", 0, -1, wanted), G_VARIANT_TYPE("(u(ia{sv}av))"));
    if (!reply)
        return labels;
    // Child 1 of the reply is the root node; child 0, the leading number, is ignored.
    GVariant* root = g_variant_get_child_value(reply, 1);
    collectLabels(root, labels);
    g_variant_unref(root);
    g_variant_unref(reply);
    return labels;
}

} // namespace GuiTest
