#pragma once

#include <memory>

namespace Ombrix {
class OmbrixConnector;
}

namespace Ombrix::Sync {

// One slot of a transfer pool: a logged-in connector and whether a job holds it.
struct ConnectorHolder {
    std::shared_ptr<Ombrix::OmbrixConnector> connector;
    bool busy = false;
};

} // namespace Ombrix::Sync
