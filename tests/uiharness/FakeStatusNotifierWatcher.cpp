#include "FakeStatusNotifierWatcher.h"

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
        [this](const std::string& method, GVariant* parameters) -> GVariant* {
            if (method == "RegisterStatusNotifierItem") {
                const gchar* item = nullptr;
                g_variant_get_child(parameters, 0, "&s", &item);
                std::lock_guard<std::mutex> lock(mutex_);
                items_.push_back(item ? item : "");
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

} // namespace GuiTest
