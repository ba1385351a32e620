#pragma once

#include "CoreSimpleCommand.h"

namespace Ombrix::Sync {

// "/filechanged": a rescan of the whole sync folder, also when file-change notifications are
// ignored (nothing happens while no sync worker exists). A "path" is not looked at.
class CoreFileChanged : public CoreSimpleCommand {
public:
    CoreFileChanged() : CoreSimpleCommand("filechanged") {}

protected:
    void act() override;
};

} // namespace Ombrix::Sync
