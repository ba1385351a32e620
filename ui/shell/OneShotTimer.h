#pragma once

namespace Ombrix::Sync {

// A timer that fires once per start. The toolkit side wraps its own timer; tests fire it by hand.
class OneShotTimer {
public:
    virtual ~OneShotTimer() = default;
    virtual void startOnce(int milliseconds) = 0;
    virtual void stop() = 0;
};

} // namespace Ombrix::Sync
