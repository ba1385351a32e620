#pragma once

#include "CoreSimpleCommand.h"

namespace Ombrix::Sync {

// "/filebrowser": the user interface opens the file browser window.
class CoreFileBrowser : public CoreSimpleCommand {
public:
    CoreFileBrowser() : CoreSimpleCommand("filebrowser") {}

protected:
    void act() override;
};

} // namespace Ombrix::Sync
