#pragma once

#include "OmbrixRmcMemory.h"

#include <memory>
#include <string>

namespace Ombrix::Sync {
class FSSyncDB;
}

namespace Ombrix {

// Remembers handed-out remote commands in the sync database's configuration table (key "rmc",
// name "handled"), so that a restart after a lost acknowledgement does not repeat a wipe or a
// message. Only the most recent ones (MAX_KEYS by default) are kept: the server drops a command once it is
// acknowledged, so older ones never come back.
class OmbrixRmcDbMemory : public OmbrixRmcMemory {
public:
    static constexpr std::size_t MAX_KEYS = 256;
    static const std::string CONFIG_KEY;
    static const std::string CONFIG_NAME;

    explicit OmbrixRmcDbMemory(std::shared_ptr<Sync::FSSyncDB> db, std::size_t maxKeys = MAX_KEYS);

    bool seen(const std::string& key) override;
    void remember(const std::string& key) override;

private:
    std::shared_ptr<Sync::FSSyncDB> m_db;
    std::size_t m_maxKeys;
};

} // namespace Ombrix
