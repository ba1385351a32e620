#pragma once

#include "CoreSimpleCommand.h"

namespace Ombrix::Sync {

// "/syncnow": a sync round now (nothing happens while no sync worker exists).
class CoreSyncNow : public CoreSimpleCommand {
public:
    CoreSyncNow() : CoreSimpleCommand("syncnow") {}

protected:
    void act() override;
};

} // namespace Ombrix::Sync
