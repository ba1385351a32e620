#pragma once

#include "ShellService.h"

#include <memory>
#include <string>

namespace Ombrix::Sync {

class FSAppRunner;

// The two local services the application object starts after the runner: the local HTTP
// endpoint (its start returns once its thread is ready) and the quick-edit worker. Each returns
// the started service, or null when it could not be started (logged: a taken port, say); start-up
// goes on without it. The endpoint serves quick edit's "/webedit".
std::unique_ptr<ShellService> startLocalEndpoint(const std::string& appFolder, const std::string& quickEditFolder,
                                                 FSAppRunner& runner);
std::unique_ptr<ShellService> startQuickEditWorker(const std::string& appFolder, const std::string& quickEditFolder,
                                                   FSAppRunner& runner);

} // namespace Ombrix::Sync
