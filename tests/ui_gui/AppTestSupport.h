#pragma once

// What the windowed tests that borrow the application object give back after each test.

#include "GuiTest.h"

#include "UiEventSink.h"
#include "WxSyncApp.h"

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/NullChannel.h>

namespace AppTest {

// A log channel that outlived its test would write into that test's removed folder.
inline void silenceLogs()
{
    Poco::AutoPtr<Poco::NullChannel> null(new Poco::NullChannel);
    Poco::Logger::root().setChannel(null);
    Poco::Logger::setChannel("", null);
}

// Closes a window the application keeps the way the exit closes it (only then does it destroy
// itself instead of hiding) and waits until it has cleared its slot.
template <class Window>
void closeKept(Window*& kept)
{
    if (!kept)
        return;
    auto& app = wxGetApp();
    app.m_exiting = true;
    kept->Close(true);
    GuiTest::runUntil([&] { return kept == nullptr; });
    app.m_exiting = false;
}

// Hands back the runner and the event sink a test installed, and silences the logs.
inline void releaseApp()
{
    wxGetApp().adoptRunner(nullptr);
    Ombrix::Sync::UiEventSink::install(nullptr);
    silenceLogs();
}

} // namespace AppTest
