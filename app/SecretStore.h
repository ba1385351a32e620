#pragma once

#include <memory>
#include <string>

namespace Ombrix::Sync {

// Where the client keeps its secrets (the login password or device code, the proxy password)
// when the desktop offers a better place than its own files. A secret is found again by its kind
// ("login", "proxy") and its scope (which data folder or settings file it belongs to).
//
// Any thread may call it. A store that does not answer reports false everywhere; the caller then
// keeps the secret in its own files.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // True when the store answers at all (checked once; the answer is kept).
    virtual bool available() = 0;
    // False when the store refused or does not answer.
    virtual bool store(const std::string& kind, const std::string& scope, const std::string& secret) = 0;
    // True with the secret when the store holds one; false when it holds none or does not answer.
    virtual bool lookup(const std::string& kind, const std::string& scope, std::string& secret) = 0;
    // True when the store holds no such secret afterwards.
    virtual bool clear(const std::string& kind, const std::string& scope) = 0;

    // The desktop's Secret Service (through libsecret).
    static std::shared_ptr<SecretStore> systemStore();
};

} // namespace Ombrix::Sync
