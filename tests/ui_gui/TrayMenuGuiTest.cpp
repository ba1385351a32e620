/*
 * Tests the tray indicator that WxAppIndicatorTray builds over TrayMenuActions, with a scripted
 * runner and windows and a fake indicator host, running or not. build() must come first: it
 * creates the tray, builds the GTK menu with the given icon folder and runs updateMenu once. The
 * tests then read the real GTK widgets and icon files, drive the menu by activating items or
 * calling refresh(), and compare what the runner and windows recorded. Two tests also open windows
 * only to take screenshots.
 */
#include "GuiTest.h"

#include "FakeStatusNotifierWatcher.h"

#include "AppIcons.h"
#include "RecordingDesktopRunner.h"
#include "RecordingDesktopWindows.h"
#include "TrayMenuActions.h"
#include "TrayMenuModel.h"
#include "WxAppIndicatorTray.h"

#include <gtk/gtk.h>
#include <gdk/gdkx.h>

#include <wx/frame.h>
#include <wx/image.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>

#include <filesystem>
#include <set>

using namespace Ombrix::Sync;
using Kind = TrayMenuEntry::Kind;

namespace {

class TrayMenuGui : public ::testing::Test {
protected:
    // An empty folder is the default for tests that use only the menu and not its icons.
    void build(const std::string& iconFolder = "")
    {
        tray = std::make_unique<WxAppIndicatorTray>(actions);
        tray->createMenu(iconFolder);
        tray->updateMenu();
    }

    RecordingDesktopRunner runner;
    RecordingDesktopWindows windows;
    // The runner getter always returns the fixture's runner, the windows are passed by reference,
    // and the folder name is fixed.
    TrayMenuActions actions{[this]() -> DesktopRunner* { return &runner; }, windows, [] { return "OmbrixSync"; }};
    std::unique_ptr<WxAppIndicatorTray> tray;
};

// The real GTK menu, walked widget by widget, is the model: labels, kinds, order, submenus.
void expectMenuIsModel(GtkWidget* menu, const std::vector<TrayMenuEntry>& model, const std::string& where)
{
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    // Children are matched to the model by position, so order matters. A count mismatch stops this
    // level at once.
    ASSERT_EQ(g_list_length(children), model.size()) << where;
    std::size_t i = 0;
    for (GList* c = children; c; c = c->next, ++i) {
        GtkWidget* widget = GTK_WIDGET(c->data);
        const TrayMenuEntry& entry = model[i];
        const std::string at = where + "/" + std::to_string(i);
        // A separator is checked only for its type, since it has no label to compare.
        if (entry.kind == Kind::Separator) {
            EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(widget)) << at;
            continue;
        }
        ASSERT_TRUE(GTK_IS_MENU_ITEM(widget)) << at;
        EXPECT_EQ(std::string(gtk_menu_item_get_label(GTK_MENU_ITEM(widget))), entry.label) << at;
        // StatusLine entries are built as check items as well. Both kinds must be
        // GtkCheckMenuItem, and no other kind may be.
        const bool check = entry.kind == Kind::Check || entry.kind == Kind::StatusLine;
        EXPECT_EQ(static_cast<bool>(GTK_IS_CHECK_MENU_ITEM(widget)), check) << at << " " << entry.label;
        EXPECT_TRUE(gtk_widget_get_visible(widget)) << at;
        // A submenu must exist exactly when the model lists sub-entries. It is walked recursively,
        // and the path so far, such as "top/3 Status/0", goes into failure messages.
        GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget));
        EXPECT_EQ(sub != nullptr, !entry.submenu.empty()) << at;
        if (sub)
            expectMenuIsModel(sub, entry.submenu, at + " " + entry.label);
    }
    g_list_free(children);
}

} // namespace

// The indicator's icon name leads to an image beside the program that loads, and each state of
// the tray shows an image of its own. (What the desktop's host reads over the bus is checked with
// the real program: an indicator stays on the bus for the rest of its process.)
TEST_F(TrayMenuGui, TheIndicatorsIconResolvesToAnImageBesideTheProgramForEachState)
{
    // The fake host runs so the indicator can register. The icons are looked up beside the client
    // binary.
    GuiTest::FakeStatusNotifierWatcher watcher(true);
    ASSERT_TRUE(watcher.running());
    const std::string programFolder = std::filesystem::path(OMBRIX_CLIENT_BINARY).parent_path().string();
    build(programFolder);
    EXPECT_EQ(tray->iconName(), AppIcons::kIdle) << "the indicator starts with the idle icon";

    // An account of synced files at rest, a transfer, its end, and sync switched off.
    struct State {
        bool running;
        std::string status;
        std::string icon;
    };
    // The sequence is idle, syncing, idle again, paused. Idle appears twice, so three distinct
    // pictures are expected.
    runner.files = 4;
    std::set<std::string> pictures;
    for (const State& state : std::vector<State>{{true, "Idle", AppIcons::kIdle},
                                                 {true, "Downloading: (1/4) plan.odt", AppIcons::kSyncing},
                                                 {true, "Idle", AppIcons::kIdle},
                                                 {false, "Idle", AppIcons::kPaused}}) {
        runner.running = state.running;
        runner.status = state.status;
        tray->refresh();
        EXPECT_EQ(tray->iconName(), state.icon);
        // AppIcons::fileOf maps the icon name to a file in the program folder. Each file must
        // load, be square and be at least 22 pixels wide.
        const std::string file = programFolder + "/" + AppIcons::fileOf(tray->iconName());
        GError* error = nullptr;
        GdkPixbuf* image = gdk_pixbuf_new_from_file(file.c_str(), &error);
        ASSERT_NE(image, nullptr) << file << ": " << (error ? error->message : "");
        EXPECT_GE(gdk_pixbuf_get_width(image), 22);
        EXPECT_EQ(gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image));
        // The raw pixel bytes go into a set, so two states sharing a picture collapse into one
        // entry and the size check catches it.
        pictures.insert(std::string(reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(image)),
                                    static_cast<std::size_t>(gdk_pixbuf_get_byte_length(image))));
        g_object_unref(image);
    }
    EXPECT_EQ(pictures.size(), 3u) << "each state has a picture of its own";

    // The three as a tray shows them (22 pixels) and at their own size, to look at.
    auto* frame = new wxFrame(nullptr, wxID_ANY, "icons", wxDefaultPosition, wxDefaultSize);
    // Each icon is shown twice, scaled to 22 by 22 and at its own size, with 8-pixel borders.
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    for (const std::string& icon : AppIcons::trayIcons()) {
        const wxImage image(programFolder + "/" + AppIcons::fileOf(icon), wxBITMAP_TYPE_PNG);
        ASSERT_TRUE(image.IsOk()) << icon;
        row->Add(new wxStaticBitmap(frame, wxID_ANY, wxBitmap(image.Scale(22, 22, wxIMAGE_QUALITY_HIGH))), 0,
                 wxALL | wxALIGN_CENTER_VERTICAL, 8);
        row->Add(new wxStaticBitmap(frame, wxID_ANY, wxBitmap(image)), 0, wxALL, 8);
    }
    frame->SetSizerAndFit(row);
    frame->Show();
    GuiTest::screenshot(frame, "tray-icons");
    frame->Destroy();
    GuiTest::pump();
}

// Without an indicator host the indicator falls back to a tray icon found through the toolkit's
// icon theme: the program's folder is among the theme's places and every state's name is found.
TEST_F(TrayMenuGui, WithoutAHostEveryIconNameIsFoundThroughTheIconTheme)
{
    GuiTest::FakeStatusNotifierWatcher watcher(false);
    const std::string programFolder = std::filesystem::path(OMBRIX_CLIENT_BINARY).parent_path().string();
    build(programFolder);
    gchar** places = nullptr;
    gint count = 0;
    // The search path comes back as a new string array, which g_strfreev frees after the scan.
    gtk_icon_theme_get_search_path(gtk_icon_theme_get_default(), &places, &count);
    bool listed = false;
    for (gint i = 0; i < count; ++i)
        listed = listed || programFolder == places[i];
    g_strfreev(places);
    EXPECT_TRUE(listed) << programFolder;
    for (const std::string& name : AppIcons::trayIcons()) {
        // Each name is looked up at 22 pixels with no flags. The file found must be the one fileOf
        // names, so no other icon of that name may come first in the theme.
        GtkIconInfo* info = gtk_icon_theme_lookup_icon(gtk_icon_theme_get_default(), name.c_str(), 22, GtkIconLookupFlags(0));
        ASSERT_NE(info, nullptr) << name;
        EXPECT_EQ(std::filesystem::path(gtk_icon_info_get_filename(info)).filename(), AppIcons::fileOf(name));
        GdkPixbuf* image = gtk_icon_info_load_icon(info, nullptr);
        EXPECT_NE(image, nullptr) << name;
        if (image)
            g_object_unref(image);
        g_object_unref(info);
    }
}

TEST_F(TrayMenuGui, TheGtkMenuIsTheModelAndBuildingItStartsNothing)
{
    GuiTest::FakeStatusNotifierWatcher watcher(true);
    ASSERT_TRUE(watcher.running());
    runner.running = false;
    // The runner is stopped while the menu is built. The check item must stay unmarked, and any
    // recorded call would mean building ran a handler.
    build(GuiTest::screenshotFolder());
    // Registration reaches the fake host over the bus, so the loop runs until the host lists an
    // item.
    EXPECT_TRUE(GuiTest::runUntil([&] { return !watcher.items().empty(); }, std::chrono::seconds(10)))
        << "the indicator registers with the desktop's indicator host";
    expectMenuIsModel(tray->menu(), TrayMenuModel::entries(), "top");
    EXPECT_TRUE(runner.calls.empty()) << "building the menu must not start or stop the workers";
    EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(tray->syncEnableItem)))
        << "the mark shows that nothing runs";
    for (auto action : TrayMenuModel::actions())
        EXPECT_NE(tray->item(action), nullptr);
    EXPECT_NE(tray->moreOptionsItem, nullptr);
}

TEST_F(TrayMenuGui, ActivatingItemsRunsTheirHandlers)
{
    build();
    runner.url = "https://cloud.example";
    // Four activations produce two runner calls and two window calls, each in order. The errors
    // item shows activity with -2.
    gtk_menu_item_activate(GTK_MENU_ITEM(tray->syncNowItem));
    gtk_menu_item_activate(GTK_MENU_ITEM(tray->runManualItem));
    gtk_menu_item_activate(GTK_MENU_ITEM(tray->errorsItem));
    gtk_menu_item_activate(GTK_MENU_ITEM(tray->showStatusItem));
    EXPECT_EQ(runner.calls, (std::vector<std::string>{"checkForFSChanges", "runManual"}));
    EXPECT_EQ(windows.calls, (std::vector<std::string>{"showActivity(-2)", "showStatusWindow"}));

    // Sync Enable starts, and its mark shows what really runs afterwards.
    runner.calls.clear();
    // Each activation toggles the check item. The first runs startup, the second runs shutdown,
    // and after each call the mark follows the runner's state.
    gtk_menu_item_activate(GTK_MENU_ITEM(tray->syncEnableItem));
    EXPECT_EQ(runner.calls, (std::vector<std::string>{"startup"}));
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(tray->syncEnableItem)));
    gtk_menu_item_activate(GTK_MENU_ITEM(tray->syncEnableItem));
    EXPECT_EQ(runner.calls, (std::vector<std::string>{"startup", "shutdown"}));
    EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(tray->syncEnableItem)));

    // The runner stopping on its own is shown at the next refresh, without running the handler.
    runner.calls.clear();
    // The runner's state is changed directly and then refreshed. The mark must follow without any
    // runner call, so refresh updates the check without firing its handler.
    runner.running = true;
    tray->refresh();
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(tray->syncEnableItem)));
    EXPECT_TRUE(runner.calls.empty());
}

TEST_F(TrayMenuGui, StatusLineIsRefreshedWithoutOpeningTheSubmenu)
{
    build();
    // Before any refresh that has data, the line reads "Status: --".
    EXPECT_EQ(std::string(gtk_menu_item_get_label(GTK_MENU_ITEM(tray->statusLine()))), "Status: --");
    runner.running = true;
    // 734003200 bytes is 700 × 1024 × 1024, shown as "700.00 MB": a binary unit with two decimals.
    runner.files = 1520;
    runner.bytes = 734003200;
    tray->refresh();
    EXPECT_EQ(std::string(gtk_menu_item_get_label(GTK_MENU_ITEM(tray->statusLine()))), "Total: 700.00 MB, 1520 files");
    runner.running = false;
    // Activating the status item with the runner stopped replaces the line at once.
    gtk_menu_item_activate(GTK_MENU_ITEM(tray->statusItem));
    EXPECT_EQ(std::string(gtk_menu_item_get_label(GTK_MENU_ITEM(tray->statusLine()))), "Nothing to Report");
}

// The menu as a user sees it, popped up on the virtual display.
TEST_F(TrayMenuGui, MenuScreenshot)
{
    build();
    runner.running = true;
    runner.files = 12;
    runner.bytes = 4096;
    tray->refresh();
    auto* frame = new wxFrame(nullptr, wxID_ANY, "anchor", wxPoint(20, 20), wxSize(200, 100));
    frame->Show();
    ASSERT_TRUE(GuiTest::runUntil([&] { return frame->IsShownOnScreen(); }));
    GdkWindow* anchor = gtk_widget_get_window(frame->GetHandle());
    // The menu is anchored to a 1 by 1 rectangle at 10,10 in the frame's GDK window and opens down
    // and to the right.
    GdkRectangle rect{10, 10, 1, 1};
    // A menu pops up on a click, as the indicator's host opens it: without one the toolkit warns.
    GdkEvent* click = gdk_event_new(GDK_BUTTON_PRESS);
    // The event holds its own reference to the window, which gdk_event_free releases.
    click->button.window = GDK_WINDOW(g_object_ref(anchor));
    click->button.time = GDK_CURRENT_TIME;
    click->button.button = 1;
    // The event carries the default seat's pointer device, as a real click would.
    gdk_event_set_device(click, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(anchor))));
    gtk_menu_popup_at_rect(GTK_MENU(tray->menu()), anchor, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                           click);
    gdk_event_free(click);
    GtkWidget* top = gtk_widget_get_toplevel(tray->menu());
    // The test waits until the menu's toplevel is mapped and pumps once more before the X11
    // capture of its window.
    ASSERT_TRUE(GuiTest::runUntil([&] { return gtk_widget_get_mapped(top); }));
    GuiTest::pump();
    GuiTest::screenshotX11(gdk_x11_window_get_xid(gtk_widget_get_window(top)), "tray-menu");
    gtk_menu_popdown(GTK_MENU(tray->menu()));
    frame->Destroy();
    GuiTest::pump();
}
