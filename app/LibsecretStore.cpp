#include "LibsecretStore.h"

#include <Poco/Logger.h>

#include <libsecret/secret.h>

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

// Logs the store's reason (never the secret) and frees it.
bool failed(GError* error, const char* operation)
{
    if (!error)
        return false;
    log().warning(std::string("Secret Service ") + operation + ": " + error->message);
    g_error_free(error);
    return true;
}

} // namespace

std::shared_ptr<SecretStore> SecretStore::systemStore()
{
    static std::shared_ptr<SecretStore> store = std::make_shared<LibsecretStore>();
    return store;
}

bool LibsecretStore::available()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!available_) {
        GError* error = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
        if (service) {
            available_ = true;
            g_object_unref(service);
        } else {
            available_ = false;
            if (error) {
                log().information(std::string("No Secret Service, secrets stay in the client's own files: ") +
                                  error->message);
                g_error_free(error);
            }
        }
    }
    return *available_;
}

bool LibsecretStore::store(const std::string& kind, const std::string& scope, const std::string& secret)
{
    if (!available())
        return false;
    GError* error = nullptr;
    const std::string label = "Sync client " + kind + " secret";
    const gboolean ok = secret_password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                   secret.c_str(), nullptr, &error, "kind", kind.c_str(), "scope",
                                                   scope.c_str(), nullptr);
    return !failed(error, "store") && ok;
}

bool LibsecretStore::lookup(const std::string& kind, const std::string& scope, std::string& secret)
{
    if (!available())
        return false;
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(&kSchema, nullptr, &error, "kind", kind.c_str(), "scope",
                                               scope.c_str(), nullptr);
    if (failed(error, "lookup") || !found)
        return false;
    secret = found;
    secret_password_free(found);
    return true;
}

bool LibsecretStore::clear(const std::string& kind, const std::string& scope)
{
    if (!available())
        return false;
    GError* error = nullptr;
    secret_password_clear_sync(&kSchema, nullptr, &error, "kind", kind.c_str(), "scope", scope.c_str(), nullptr);
    return !failed(error, "clear");
}

} // namespace Ombrix::Sync
