/*
 * Keeps secrets in the desktop's Secret Service through libsecret's blocking calls. An item is
 * found by two string attributes, service and account, under one schema that the calls share. The
 * backend object has no state of its own; makeSecretServiceKeychain() creates it after a session
 * with the service could be opened. libsecret reports failures as a GError, which takeError()
 * turns into the caller's error and frees.
 */
#include <libsecret/secret.h>

#include <algorithm>

#include "Services/Keychain/Keychain.h"

namespace svc::keychain {

namespace {

// Built once, on first use, and valid until the process ends, as libsecret is handed a pointer to
// it. Value-initialising `made` leaves the remaining attribute slots null, which ends the
// attribute list.
const SecretSchema* schema() {
    static const SecretSchema schema = [] {
        SecretSchema made{};
        made.name = "com.morvane.vindel.Secret";
        // Without flags, lookups match the schema name as well as the attributes, so items stored
        // under another name would no longer be found.
        made.flags = SECRET_SCHEMA_NONE;
        made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        made.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return made;
    }();
    return &schema;
}

// Takes a GError into an error value (never quoting a secret: libsecret's messages name no values).
bool takeError(GError* failure, fnd::Error* error, std::int64_t code = kErrSecIO) {
    if (!failure) {
        return false;
    }
    // The message belongs to the GError and has to be read before g_error_free().
    setError(error, fnd::Error::withDescription(kKeychainErrorDomain, code, failure->message));
    g_error_free(failure);
    return true;
}

class SecretServiceKeychain final : public Keychain {
public:
    bool setItem(const std::string& service, const std::string& account, const fnd::Data& secret,
                 fnd::Error* error) override {
        // The length is passed along, so a secret may contain zero bytes.
        SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                              static_cast<gssize>(secret.size()), "application/octet-stream");
        GError* failure = nullptr;
        std::string label = service + " (" + account + ")";
        // Storing under attributes that already exist replaces that item. The final nullptr ends
        // the variable list of attribute names and values. Success is judged by the GError alone.
        secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &failure,
                                          "service", service.c_str(), "account", account.c_str(), nullptr);
        secret_value_unref(value);
        return !takeError(failure, error);
    }

    std::optional<fnd::Data> item(const std::string& service, const std::string& account, fnd::Error* error) override {
        GError* failure = nullptr;
        SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &failure, "service", service.c_str(),
                                                                "account", account.c_str(), nullptr);
        // A null value means either a failed lookup or no such item. Testing the GError first
        // keeps kErrSecIO apart from kErrSecItemNotFound.
        if (takeError(failure, error)) {
            return std::nullopt;
        }
        if (!value) {
            setError(error, fnd::Error::withDescription(kKeychainErrorDomain, kErrSecItemNotFound,
                                                        "The item could not be found in the keychain"));
            return std::nullopt;
        }
        gsize length = 0;
        // The bytes belong to `value`, so they are copied into `secret` before the unref.
        const gchar* bytes = secret_value_get(value, &length);
        fnd::Data secret(reinterpret_cast<const std::uint8_t*>(bytes),
                         reinterpret_cast<const std::uint8_t*>(bytes) + length);
        secret_value_unref(value);
        return secret;
    }

    bool removeItem(const std::string& service, const std::string& account, fnd::Error* error) override {
        GError* failure = nullptr;
        // The call also returns false when no item matched, without setting a GError. Its result
        // is therefore ignored, and removing an absent item succeeds.
        secret_password_clear_sync(schema(), nullptr, &failure, "service", service.c_str(), "account", account.c_str(),
                                   nullptr);
        return !takeError(failure, error);
    }

    std::optional<std::vector<std::string>> accounts(const std::string& service, fnd::Error* error) override {
        GError* failure = nullptr;
        // Leaving out the account matches all items of the service, and SECRET_SEARCH_ALL asks for
        // more than the first match. The secrets themselves are not requested, since the
        // attributes are enough.
        GList* found = secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &failure, "service",
                                                   service.c_str(), nullptr);
        if (takeError(failure, error)) {
            return std::nullopt;
        }
        std::vector<std::string> names;
        for (GList* it = found; it; it = it->next) {
            GHashTable* attributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(it->data));
            // The name is copied into a std::string before the table that owns it is released.
            if (auto account = static_cast<const char*>(g_hash_table_lookup(attributes, "account"))) {
                names.push_back(account);
            }
            g_hash_table_unref(attributes);
        }
        g_list_free_full(found, g_object_unref);
        // The same account may turn up more than once, for example in two collections.
        // std::unique() drops neighbours only, so sorting comes first: bob, alice, bob becomes
        // alice, bob, bob and then alice, bob.
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        return names;
    }

    std::string backendName() const override { return "secret-service"; }
};

} // namespace

std::shared_ptr<Keychain> makeSecretServiceKeychain(fnd::Error* error) {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || !*bus) {
        setError(error, fnd::Error::withDescription(kKeychainErrorDomain, kErrSecNotAvailable, "No session bus"));
        return nullptr;
    }
    // The service must answer now (it may be started by the bus); without it the file keychain serves.
    GError* failure = nullptr;
    // Opening the session here makes a failure show up now, while the caller can still choose
    // another backend, and not at the first setItem().
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &failure);
    if (takeError(failure, error, kErrSecNotAvailable) || !service) {
        return nullptr;
    }
    // The backend keeps no handle; its later calls let libsecret find the service again.
    g_object_unref(service);
    return std::make_shared<SecretServiceKeychain>();
}

} // namespace svc::keychain
