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
            if (method == "RegisterStatusNotifierItem") {
                const gchar* item = nullptr;
                g_variant_get_child(parameters, 0, "&s", &item);
                std::lock_guard<std::mutex> lock(mutex_);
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

std::string FakeStatusNotifierWatcher::itemProperty(const Item& item, const std::string& name)
{
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return std::string();
    struct Call {
        GVariant* reply = nullptr;
        bool done = false;
    } call;
    g_dbus_connection_call(
        bus, item.sender.c_str(), item.service.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* c = static_cast<Call*>(data);
            c->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            c->done = true;
        },
        &call);
    // The call's own time-out ends the wait when nothing answers.
    runUntil([&] { return call.done; }, std::chrono::seconds(10));
    g_object_unref(bus);
    if (!call.done || !call.reply)
        return std::string();
    GVariant* value = nullptr;
    g_variant_get(call.reply, "(v)", &value);
    std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr) : "";
    g_variant_unref(value);
    g_variant_unref(call.reply);
    return text;
}

} // namespace GuiTest
