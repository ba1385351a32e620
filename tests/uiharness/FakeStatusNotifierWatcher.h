#pragma once

#include "FakeBusService.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace GuiTest {

// The StatusNotifier watcher ("org.kde.StatusNotifierWatcher") of a desktop that hosts
// indicators, on the test run's private session bus: answers whether a host is registered and
// keeps the items that register with it.
class FakeStatusNotifierWatcher {
public:
    explicit FakeStatusNotifierWatcher(bool hostRegistered = true);
    bool running() const { return service_->owned(); }
    std::vector<std::string> items() const;
    // Each item with the unique bus name of the program that registered it (where a host reads
    // the item's properties: its icon name and the folder of its icons).
    struct Item {
        std::string service;
        std::string sender;
    };
    std::vector<Item> registered() const;
    // A text property of a registered item as a host reads it ("IconName", "IconThemePath",
    // "Title", the object path "Menu");
    // "" when the item does not answer. Turns the event loop while it waits, so the item may
    // live in this very process.
    static std::string itemProperty(const Item& item, const std::string& name);
    // The labels of the item's menu as a host reads them over the bus, submenus included, in
    // order; empty when the item does not answer.
    static std::vector<std::string> menuLabels(const Item& item);

private:
    bool hostRegistered_;
    mutable std::mutex mutex_;
    std::vector<std::string> items_;
    std::vector<Item> registered_;
    std::unique_ptr<FakeBusService> service_;
};

} // namespace GuiTest
