#pragma once

#include "LoginHost.h"

#include <functional>

namespace Ombrix::Sync {
class FSAppRunner;
}

// The login's view of the application runner, looked up at each call (the application may have
// none yet, or no more).
class RunnerLoginHost : public LoginHost {
public:
    using RunnerLookup = std::function<Ombrix::Sync::FSAppRunner*()>;

    explicit RunnerLoginHost(RunnerLookup runner);

    bool hasRunner() const override;
    RecordList getSettings() override;
    bool setSettings(RecordList& settings) override;

private:
    RunnerLookup m_runner;
};
