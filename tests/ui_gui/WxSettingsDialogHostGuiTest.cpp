#include "GuiTest.h"

#include "WxSettingsDialog.h"
#include "WxSyncApp.h"

#include <filesystem>

// The host the login form fills: shown as the login dialog, its close box only hides it, and
// while the application exits it destroys itself.
TEST(WxSettingsDialogHostGui, CloseHidesUntilTheApplicationExits)
{
    auto& app = wxGetApp();
    auto* dialog = new WxSettingsDialog("Ombrix Sync");
    app.m_settingsDialog = dialog;
    dialog->showLogin();
    const std::string shot = GuiTest::screenshot(dialog, "settings-dialog-host");
    EXPECT_TRUE(std::filesystem::exists(shot)) << shot;

    dialog->Close();
    GuiTest::pump();
    EXPECT_FALSE(dialog->IsShown());
    EXPECT_EQ(app.m_settingsDialog, dialog) << "a plain close keeps the dialog";

    app.m_exiting = true;
    dialog->Close(true);
    EXPECT_TRUE(GuiTest::runUntil([&] { return app.m_settingsDialog == nullptr; }));
    app.m_exiting = false;
}
