#pragma once

#include <memory>
#include <string>

namespace Ombrix::Sync {

// Where the client keeps its secrets (the login password or device code, the proxy password)
// when the desktop offers a better place than its own files. A secret is found again by its kind
// ("login", "proxy") and its scope (which data folder or settings file it belongs to).
//
// Any thread may call it, and no call waits long: a store that does not answer in time, or is
// locked, reports false everywhere (and Unreadable from read); the caller then keeps the secret
// in its own files, or tries again later.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // True when the store answers at all (a yes is kept; a no is asked again after a while).
    virtual bool available() = 0;
    // False when the store refused or does not answer.
    virtual bool store(const std::string& kind, const std::string& scope, const std::string& secret) = 0;
    // True with the secret when the store holds one; false when it holds none or does not answer.
    virtual bool lookup(const std::string& kind, const std::string& scope, std::string& secret) = 0;

    enum class Read {
        Found,
        Missing,      // the store answered: it holds no such secret, or more than one (none of
                      // which can be told to be the one stored last)
        Unreadable,   // it may hold one but cannot give it now: locked, or not answering in time
    };
    // lookup, telling a secret the store does not hold from one it cannot give now.
    virtual Read read(const std::string& kind, const std::string& scope, std::string& secret)
    {
        return lookup(kind, scope, secret) ? Read::Found : Read::Missing;
    }
    // True when the store holds no such secret afterwards; false when it may (locked, silent).
    virtual bool clear(const std::string& kind, const std::string& scope) = 0;

    // The desktop's Secret Service (through libsecret).
    static std::shared_ptr<SecretStore> systemStore();
};

} // namespace Ombrix::Sync
