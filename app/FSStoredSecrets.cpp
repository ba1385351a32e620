#include "FSStoredSecrets.h"

#include "AesSecret.h"

#include "FSSyncDB.h"
#include "VariantRow.h"

#include <Poco/Logger.h>
#include <Poco/ScopedLock.h>

namespace Ombrix::Sync {

const std::string FSStoredSecrets::kSaltRow = "SALT";
const std::string FSStoredSecrets::kCipherRow = "ENC";
const std::string FSStoredSecrets::kPlainRow = "password";
const std::string FSStoredSecrets::kStoreRow = "secretstore";
const std::string FSStoredSecrets::kKeyringValue = "keyring";
const std::string FSStoredSecrets::kProxyField = "httpproxypassword";
const std::string FSStoredSecrets::kProxySaltField = "httpproxysalt";
const std::string FSStoredSecrets::kProxyKeyringField = "httpproxykeyring";
const std::string FSStoredSecrets::kRemovalPendingRow = "loginremovalpending";
const std::string FSStoredSecrets::kUnreadableNotice =
    "The stored login cannot be read now: the keyring is locked or does not answer. It is tried again "
    "later; unlocking the keyring lets the client log in.";
const std::string FSStoredSecrets::kRemovalPendingNotice =
    "The stored login could not be removed from the keyring yet: it is locked or does not answer. It is "
    "removed as soon as the keyring answers, and it is not used to log in again.";

namespace {

const std::string kConfig = "config";
const std::string kLoginKind = "login";
const std::string kProxyKind = "proxy";

Poco::Logger& log()
{
    return Poco::Logger::get("Sync");
}

std::string fieldText(const Ombrix::Data::VariantRow& row, const std::string& key)
{
    const auto* field = row.find(key);
    return field ? field->getString() : std::string();
}

} // namespace

FSStoredSecrets::FSStoredSecrets(std::shared_ptr<FSSyncDB> db, std::shared_ptr<SecretStore> store,
                                 std::string loginScope, std::string proxyScope)
    : db_(std::move(db)), store_(std::move(store)), loginScope_(std::move(loginScope)),
      proxyScope_(std::move(proxyScope))
{
}

std::string FSStoredSecrets::readLogin()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (login_)
        return *login_;
    const auto now = std::chrono::steady_clock::now();
    if (nextTry_ && now < *nextTry_)
        return std::string();
    if (std::optional<std::string> read = readLoginRows()) {
        login_ = std::move(read);
        nextTry_.reset();
        return *login_;
    }
    // Not kept as "no login": the keyring may be unlocked or come back at any time.
    nextTry_ = now + retryPause_;
    if (!logged_) {
        logged_ = true;
        log().error("The login kept in the Secret Service cannot be read now (locked or not answering); "
                    "it is tried again later");
    }
    return std::string();
}

bool FSStoredSecrets::loginUnreadable() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !login_ && nextTry_.has_value();
}

void FSStoredSecrets::setRetryPause(std::chrono::milliseconds pause)
{
    std::lock_guard<std::mutex> lock(mutex_);
    retryPause_ = pause;
    nextTry_.reset();
}

std::optional<std::string> FSStoredSecrets::readLoginRows()
{
    Poco::Mutex::ScopedLock dbLock(db_->mutex());
    // A login that was to go leaves the keyring at the first read that the keyring answers.
    const bool removalLeft = !finishPendingRemoval();
    const std::string cipher = db_->getConfigValue(kConfig, kCipherRow, "");
    const std::string salt = db_->getConfigValue(kConfig, kSaltRow, "");
    if (!cipher.empty() && !salt.empty()) {
        const std::string secret = decryptAES(cipher, salt);
        if (secret.empty())
            log().error("The stored login could not be read; it has to be given again");
        else if (!removalLeft && store_ && store_->available())
            storeLoginRows(secret);   // into the Secret Service, off the disk
        return secret;
    }
    if (db_->getConfigValue(kConfig, kStoreRow, "") == kKeyringValue) {
        keyringMayHold_ = true;
        if (removalLeft) {
            // Whatever the keyring would give now is the login that was to go.
            log().error("The login kept in the Secret Service is still to be removed; it is not used");
            return std::string();
        }
        std::string secret;
        switch (store_ ? store_->read(kLoginKind, loginScope_, secret) : SecretStore::Read::Unreadable) {
        case SecretStore::Read::Found:
            return secret;
        case SecretStore::Read::Missing:
            log().error("The login kept in the Secret Service could not be read; it has to be given again");
            return std::string();
        case SecretStore::Read::Unreadable:
            break;
        }
        return std::nullopt;
    }
    const std::string plain = db_->getConfigValue(kConfig, kPlainRow, "");
    if (!plain.empty()) {
        log().information("Moving the stored login out of its plain form");
        storeLoginRows(plain);
    }
    return plain;
}

void FSStoredSecrets::writeLogin(const std::string& secret)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Poco::Mutex::ScopedLock dbLock(db_->mutex());
    storeLoginRows(secret);
    login_ = secret;
    nextTry_.reset();
}

void FSStoredSecrets::storeLoginRows(const std::string& secret)
{
    // The new rows are written before the old ones go, so that a failure in between leaves a
    // readable secret behind. A login replaced in the keyring is the exception (see below): a
    // failure between its removal and the store leaves none, and the login is asked for again
    // rather than another one read.
    if (secret.empty()) {
        db_->setConfigValue(kConfig, kSaltRow, "");
        db_->setConfigValue(kConfig, kCipherRow, "");
        const bool inKeyring = keyringMayHoldLogin();
        db_->deleteConfigValue(kConfig, kStoreRow);
        removeKeyringLogin(inKeyring);
    } else if (store_ && removeKeyringLogin(keyringMayHoldLogin()) &&
               store_->store(kLoginKind, loginScope_, secret)) {
        // A store replaces a login only in the default collection, while a read takes the first
        // one it can open in any collection: so the keyring takes the new login only once a
        // removal has left no other there. One that could not be removed stays to be removed, and
        // the new login is kept in the client's own files meanwhile.
        keyringMayHold_ = true;
        db_->setConfigValue(kConfig, kStoreRow, kKeyringValue);
        db_->setConfigValue(kConfig, kSaltRow, "");
        db_->setConfigValue(kConfig, kCipherRow, "");
    } else {
        const std::string salt = newSecretSalt();
        db_->setConfigValue(kConfig, kSaltRow, salt);
        db_->setConfigValue(kConfig, kCipherRow, encryptAES(secret, salt));
        db_->deleteConfigValue(kConfig, kStoreRow);
    }
    db_->deleteConfigValue(kConfig, kPlainRow);
}

bool FSStoredSecrets::forgetLogin()
{
    std::lock_guard<std::mutex> lock(mutex_);
    login_.reset();
    nextTry_.reset();
    Poco::Mutex::ScopedLock dbLock(db_->mutex());
    return removeKeyringLogin(keyringMayHoldLogin());
}

bool FSStoredSecrets::keyringMayHoldLogin()
{
    keyringMayHold_ = keyringMayHold_ || db_->getConfigValue(kConfig, kStoreRow, "") == kKeyringValue ||
                      removalPending();
    return keyringMayHold_;
}

bool FSStoredSecrets::removalPending() const
{
    return db_->getConfigValue(kConfig, kRemovalPendingRow, "") == "1";
}

bool FSStoredSecrets::removeKeyringLogin(bool mayHoldIt)
{
    const bool pending = removalPending();
    // Without any keyring there is nothing to remove, unless this client's login was put in one.
    if (!store_ || (!mayHoldIt && !pending && !store_->available()))
        return true;
    if (store_->clear(kLoginKind, loginScope_)) {
        if (pending) {
            db_->deleteConfigValue(kConfig, kRemovalPendingRow);
            log().information("The login that was still to be removed from the Secret Service is removed now");
        }
        return true;
    }
    if (!pending) {
        db_->setConfigValue(kConfig, kRemovalPendingRow, "1");
        log().error("The login kept in the Secret Service could not be removed now (locked or not answering); "
                    "it is removed once the keyring answers, and not used meanwhile");
    }
    return false;
}

bool FSStoredSecrets::finishPendingRemoval()
{
    if (!removalPending())
        return true;
    keyringMayHold_ = true;
    return removeKeyringLogin(true);
}

std::string FSStoredSecrets::readProxy(Ombrix::Data::VariantRow& row, bool& rowChanged)
{
    const auto* inKeyring = row.find(kProxyKeyringField);
    if (inKeyring && inKeyring->getBool()) {
        std::string password;
        if (!store_ || store_->read(kProxyKind, proxyScope_, password) != SecretStore::Read::Found)
            log().error("The proxy password kept in the Secret Service could not be read");
        return password;
    }
    const std::string stored = fieldText(row, kProxyField);
    if (stored.empty())
        return std::string();
    const std::string salt = fieldText(row, kProxySaltField);
    if (!salt.empty()) {
        const std::string password = decryptAES(stored, salt);
        if (!password.empty() && store_ && store_->available()) {
            writeProxy(row, password);
            rowChanged = true;
        }
        return password;
    }
    // An older file kept it plain: it moves to a protected form now.
    writeProxy(row, stored);
    rowChanged = true;
    return stored;
}

void FSStoredSecrets::writeProxy(Ombrix::Data::VariantRow& row, const std::string& password)
{
    if (password.empty()) {
        row[kProxyField] = std::string();
        row[kProxySaltField] = std::string();
        row.remove(kProxyKeyringField);
        if (store_)
            store_->clear(kProxyKind, proxyScope_);
    } else if (store_ && store_->clear(kProxyKind, proxyScope_) && store_->store(kProxyKind, proxyScope_, password)) {
        // As for the login: an older password left in another collection could be read in place
        // of this one, so the keyring takes it only once none is left there.
        row[kProxyField] = std::string();
        row[kProxySaltField] = std::string();
        row[kProxyKeyringField] = true;
    } else {
        const std::string salt = newSecretSalt();
        row[kProxySaltField] = salt;
        row[kProxyField] = encryptAES(password, salt);
        row.remove(kProxyKeyringField);
    }
}

} // namespace Ombrix::Sync
