#include "LibsecretStore.h"

#include <Poco/Logger.h>

#include <libsecret/secret.h>

#include <condition_variable>
#include <thread>

namespace Ombrix::Sync {

namespace {

const SecretSchema kSchema = {
    "org.ombrix.sync.Secret",
    SECRET_SCHEMA_NONE,
    {
        {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"scope", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

Poco::Logger& log()
{
    return Poco::Logger::get("Sync");
}

// Cancels the calls it is handed to once its limit has passed: libsecret's calls give up on a
// cancelled GCancellable, also while they wait for a service that does not answer.
class CallLimit {
public:
    explicit CallLimit(std::chrono::milliseconds limit)
        : cancellable_(g_cancellable_new()), watcher_([this, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
                  timedOut_ = true;
                  g_cancellable_cancel(cancellable_);
              }
          })
    {
    }
    ~CallLimit()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        watcher_.join();
        g_object_unref(cancellable_);
    }
    CallLimit(const CallLimit&) = delete;
    CallLimit& operator=(const CallLimit&) = delete;

    GCancellable* cancellable() const { return cancellable_; }
    bool timedOut()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return timedOut_;
    }

private:
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    bool timedOut_ = false;
    std::thread watcher_;
};

// The service, within the call's limit; null (the error logged) when it cannot be reached.
SecretService* serviceFor(CallLimit& limit, const char* operation)
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, limit.cancellable(), &error);
    if (!service && error) {
        log().warning(std::string("Secret Service ") + operation + ": " + error->message);
        g_error_free(error);
    }
    return service;
}

} // namespace

std::shared_ptr<SecretStore> SecretStore::systemStore()
{
    static std::shared_ptr<SecretStore> store = std::make_shared<LibsecretStore>();
    return store;
}

LibsecretStore::LibsecretStore() : LibsecretStore(Options()) {}

LibsecretStore::LibsecretStore(Options options) : options_(options) {}

bool LibsecretStore::askNow()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !quietUntil_ || std::chrono::steady_clock::now() >= *quietUntil_;
}

bool LibsecretStore::failed(GError* error, bool timedOut, const char* operation)
{
    if (!error)
        return false;
    if (timedOut)
        noAnswer();
    else
        log().warning(std::string("Secret Service ") + operation + ": " + error->message);
    g_error_free(error);
    return true;
}

void LibsecretStore::noAnswer()
{
    std::lock_guard<std::mutex> lock(mutex_);
    quietUntil_ = std::chrono::steady_clock::now() + options_.retryPause;
    log().warning("Secret Service: no answer within " + std::to_string(options_.callLimit.count()) +
                  " ms; asked again in " + std::to_string(options_.retryPause.count() / 1000) + " s");
}

bool LibsecretStore::available()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (available_.value_or(false))
            return true;
    }
    if (!askNow())
        return false;
    CallLimit limit(options_.callLimit);
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, limit.cancellable(), &error);
    std::lock_guard<std::mutex> lock(mutex_);
    if (service) {
        g_object_unref(service);
        available_ = true;
        quietUntil_.reset();
        return true;
    }
    // Asked again later: a keyring that comes up after the client still gets its secrets.
    if (!available_ && error)
        log().information(std::string("No Secret Service, secrets stay in the client's own files: ") + error->message);
    if (error)
        g_error_free(error);
    available_ = false;
    quietUntil_ = std::chrono::steady_clock::now() + options_.retryPause;
    return false;
}

bool LibsecretStore::store(const std::string& kind, const std::string& scope, const std::string& secret)
{
    if (!available() || !askNow())
        return false;
    CallLimit limit(options_.callLimit);
    SecretService* service = serviceFor(limit, "store");
    if (!service)
        return false;
    GError* error = nullptr;
    // Storing into a locked collection would ask the user to unlock it, holding this thread.
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, limit.cancellable(), &error);
    g_object_unref(service);
    const bool locked = collection && secret_collection_get_locked(collection);
    if (collection)
        g_object_unref(collection);
    if (failed(error, limit.timedOut(), "store"))
        return false;
    if (locked) {
        log().information("Secret Service: the keyring is locked, the secret stays in the client's own files");
        return false;
    }
    const std::string label = "Sync client " + kind + " secret";
    const gboolean ok = secret_password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                                   limit.cancellable(), &error, "kind", kind.c_str(), "scope",
                                                   scope.c_str(), nullptr);
    return !failed(error, limit.timedOut(), "store") && ok;
}

bool LibsecretStore::lookup(const std::string& kind, const std::string& scope, std::string& secret)
{
    return read(kind, scope, secret) == Read::Found;
}

SecretStore::Read LibsecretStore::read(const std::string& kind, const std::string& scope, std::string& secret)
{
    if (!available() || !askNow())
        return Read::Unreadable;
    CallLimit limit(options_.callLimit);
    SecretService* service = serviceFor(limit, "lookup");
    if (!service)
        return Read::Unreadable;
    GHashTable* attributes = secret_attributes_build(&kSchema, "kind", kind.c_str(), "scope", scope.c_str(), nullptr);
    GError* error = nullptr;
    // Without SECRET_SEARCH_UNLOCK: a locked item comes back without its secret instead of
    // bringing up the unlock prompt. Every item, not only the first: two of one name are not
    // given at all (below).
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS);
    GList* items = secret_service_search_sync(service, &kSchema, attributes, flags, limit.cancellable(), &error);
    g_hash_table_unref(attributes);
    g_object_unref(service);
    if (failed(error, limit.timedOut(), "lookup")) {
        g_list_free_full(items, g_object_unref);
        return Read::Unreadable;
    }
    if (!items)
        return Read::Missing;
    if (items->next) {
        // Two of one name are left only where a store went into another default collection
        // before the older secret could leave: which one was stored last cannot be told, and the
        // other may be another account's. None is given; the next store replaces them all.
        g_list_free_full(items, g_object_unref);
        log().error("Secret Service: more than one " + kind + " secret of this client is kept; none is used");
        return Read::Missing;
    }
    Read result = Read::Unreadable;
    for (GList* at = items; at && result != Read::Found; at = at->next) {
        SecretItem* item = SECRET_ITEM(at->data);
        SecretValue* value = secret_item_get_locked(item) ? nullptr : secret_item_get_secret(item);
        if (!value)
            continue;
        gsize length = 0;
        const gchar* data = secret_value_get(value, &length);
        secret.assign(data, length);
        secret_value_unref(value);
        result = Read::Found;
    }
    g_list_free_full(items, g_object_unref);
    if (result != Read::Found)
        log().information("Secret Service: the keyring holding the " + kind + " secret is locked");
    return result;
}

bool LibsecretStore::clear(const std::string& kind, const std::string& scope)
{
    if (!available() || !askNow())
        return false;
    CallLimit limit(options_.callLimit);
    GError* error = nullptr;
    secret_password_clear_sync(&kSchema, limit.cancellable(), &error, "kind", kind.c_str(), "scope", scope.c_str(),
                               nullptr);
    if (failed(error, limit.timedOut(), "clear"))
        return false;
    // A locked item is passed over without an error (removing it would ask to unlock): only a
    // search that finds nothing left says the secret is gone.
    SecretService* service = serviceFor(limit, "clear");
    if (!service)
        return false;
    GHashTable* attributes = secret_attributes_build(&kSchema, "kind", kind.c_str(), "scope", scope.c_str(), nullptr);
    GList* items = secret_service_search_sync(service, &kSchema, attributes, SECRET_SEARCH_ALL, limit.cancellable(),
                                              &error);
    g_hash_table_unref(attributes);
    g_object_unref(service);
    const bool left = items != nullptr;
    g_list_free_full(items, g_object_unref);
    if (failed(error, limit.timedOut(), "clear"))
        return false;
    if (left)
        log().information("Secret Service: the keyring holding the " + kind + " secret is locked, it stays there for now");
    return !left;
}

} // namespace Ombrix::Sync
