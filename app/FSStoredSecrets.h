#pragma once

#include "SecretStore.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Ombrix::Data {
class VariantRow;
}

namespace Ombrix::Sync {

class FSSyncDB;

// The two secrets of the client: the login secret (password or device code) of the sync
// database's configuration, and the proxy password of the settings file.
//
// Each lives in the desktop's Secret Service when one answers; otherwise in the salted AES form
// (AesSecret.h) in the client's own owner-only files. Older forms (a plain "password" row, a proxy
// password without salt) are still read and moved to the best store at hand the first time they
// are read, and the plain value is removed. No secret is ever logged.
//
// A login that has to go while the keyring is locked or silent cannot be removed from it then:
// the removal is remembered in the configuration (kRemovalPendingRow, never the secret) and done
// at the next keyring call that gets an answer, in this run or a later one; only a removal that
// leaves none behind ends it. Until then no login is read from the keyring, and a login given
// meanwhile is kept in the client's own files. The keyring takes a login, or the proxy password,
// only once a removal has left none of its name there: it stores into its default collection but
// gives the first it can open of any collection, so an older one left in another collection
// would otherwise be read in place of the new.
class FSStoredSecrets {
public:
    // Configuration rows and settings-file fields of the stored forms.
    static const std::string kSaltRow;        // "SALT"
    static const std::string kCipherRow;      // "ENC"
    static const std::string kPlainRow;       // "password", only ever read
    static const std::string kStoreRow;       // "secretstore": "keyring" when the service holds it
    static const std::string kKeyringValue;   // "keyring"
    static const std::string kProxyField;     // "httpproxypassword"
    static const std::string kProxySaltField; // "httpproxysalt"
    static const std::string kProxyKeyringField;   // "httpproxykeyring" (bool)
    static const std::string kRemovalPendingRow;   // "loginremovalpending": "1" while the keyring
                                                   // still holds a login that was to go

    // loginScope and proxyScope tell this client's secrets apart from another's in the shared
    // Secret Service (the data folder and the settings file).
    FSStoredSecrets(std::shared_ptr<FSSyncDB> db, std::shared_ptr<SecretStore> store, std::string loginScope,
                    std::string proxyScope);

    // The login secret; empty when none is stored or it cannot be read. A login kept in a
    // keyring that is locked or does not answer is asked for again after the retry pause (the
    // calls between answer empty at once).
    std::string readLogin();
    // True while the login is kept in a keyring that could not give it at the last try: the
    // desktop tells the user (kUnreadableNotice).
    bool loginUnreadable() const;
    // Replaces the login secret; an empty one removes it from every store.
    void writeLogin(const std::string& secret);
    // Removes the login secret from the Secret Service and from memory (the configuration rows
    // are the caller's). False when the keyring may still hold it (locked, not answering, or the
    // removal refused): the removal is then pending (kRemovalPendingNotice tells the user).
    bool forgetLogin();
    // A login that was to go is still in the keyring, to be removed once it answers.
    bool removalPending() const;

    // How long a login that could not be read now is left alone (30 s).
    void setRetryPause(std::chrono::milliseconds pause);

    // The proxy password of the settings record. An older form is rewritten in the record (and
    // rowChanged set), so that the caller can write the record back.
    std::string readProxy(Ombrix::Data::VariantRow& row, bool& rowChanged);
    void writeProxy(Ombrix::Data::VariantRow& row, const std::string& password);

    static const std::string kUnreadableNotice;
    static const std::string kRemovalPendingNotice;

private:
    // Nothing when the login is kept in a store that cannot give it now.
    std::optional<std::string> readLoginRows();
    void storeLoginRows(const std::string& secret);
    // Removes the login from the keyring; when it cannot be done now, remembers that it is to be
    // done and answers false. `mayHoldIt`: the keyring may hold it even when no service answers.
    bool removeKeyringLogin(bool mayHoldIt);
    // The stored form says the login is in the keyring, or this run has known it to be there.
    bool keyringMayHoldLogin();
    // Carries out a pending removal; true when none is left.
    bool finishPendingRemoval();

    std::shared_ptr<FSSyncDB> db_;
    std::shared_ptr<SecretStore> store_;
    std::string loginScope_;
    std::string proxyScope_;
    mutable std::mutex mutex_;
    std::optional<std::string> login_;   // what the stores hold, once read
    std::chrono::milliseconds retryPause_{30000};
    std::optional<std::chrono::steady_clock::time_point> nextTry_;
    bool logged_ = false;
    // The keyring may hold this client's login: this run found or stored it there, or a removal
    // of it is pending.
    bool keyringMayHold_ = false;
};

} // namespace Ombrix::Sync
