#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace GuiTest {

// Waits until `ready` holds: for what another process writes into `folder` (its log, its files).
// Woken by changes in the folder (inotify) once it exists, and looking again at least every
// 200 ms until then. False when the time-out passed first.
bool waitInFolder(const std::string& folder, const std::function<bool()>& ready, std::chrono::milliseconds timeout);

} // namespace GuiTest
