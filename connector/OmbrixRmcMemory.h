#pragma once

#include <string>

namespace Ombrix {

// Where a connector remembers the remote commands it has handed out to be acted on, so that a
// command is not acted on twice when its acknowledgement was lost (also across a restart, when
// the memory is a stored one). Keys are short texts made by the connector.
class OmbrixRmcMemory {
public:
    virtual ~OmbrixRmcMemory() = default;
    virtual bool seen(const std::string& key) = 0;
    virtual void remember(const std::string& key) = 0;
};

} // namespace Ombrix
