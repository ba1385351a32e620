#pragma once

namespace Ombrix {

class OmbrixCallGuard;

// What the connector asks of its sessions across calls: a session kept between calls is watched
// by the guard of each call that uses it, and tells whether the call runs over a connection kept
// from an earlier one (whose server may have closed it meanwhile) or over one made for it.
class OmbrixSessionWatch {
public:
    virtual ~OmbrixSessionWatch() = default;
    // From now on `guard` watches this session: its socket at once, any later one when connected.
    virtual void watchWith(OmbrixCallGuard& guard) = 0;
    // True from watchWith until the session connects anew.
    virtual bool overKeptConnection() const = 0;
};

} // namespace Ombrix
