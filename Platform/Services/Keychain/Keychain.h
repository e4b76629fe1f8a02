// Keychain: the program's store of secrets (session tokens, OAuth tokens), as items named by a service and an
// account, listable by service. Two backends: the desktop's Secret Service through libsecret, used where a session
// bus offers one, and a property-list file in the sandbox that only the user can read (mode 0600 in a 0700 folder),
// written atomically. Nothing secret is written anywhere else. Backends are thread-safe; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "Foundation/Value.h"

namespace svc::keychain {

inline constexpr const char* kKeychainErrorDomain = "NSOSStatusErrorDomain";
enum : std::int64_t {
    kErrSecItemNotFound = -25300,
    kErrSecIO = -36,
    kErrSecNotAvailable = -25291,
    kErrSecParam = -50,
};

class Keychain {
public:
    virtual ~Keychain() = default;
    // Adds or replaces the secret of (service, account).
    [[nodiscard]] virtual bool setItem(const std::string& service, const std::string& account, const fnd::Data& secret,
                                       fnd::Error* error) = 0;
    // The secret, or nullopt with kErrSecItemNotFound (or another error).
    virtual std::optional<fnd::Data> item(const std::string& service, const std::string& account,
                                          fnd::Error* error) = 0;
    // Removes the item; removing an absent one succeeds.
    [[nodiscard]] virtual bool removeItem(const std::string& service, const std::string& account,
                                          fnd::Error* error) = 0;
    // The accounts that have an item of the service, sorted.
    virtual std::optional<std::vector<std::string>> accounts(const std::string& service, fnd::Error* error) = 0;
    // "file" or "secret-service".
    virtual std::string backendName() const = 0;

    // The program's keychain: $VINDEL_KEYCHAIN ("file" or "secret-service") when set; else the Secret Service
    // when the session bus answers for one, else the file in the sandbox's Library/Keychains.
    static std::shared_ptr<Keychain> shared();
    // Replaces the shared keychain (tests); nullptr chooses again.
    static void setShared(std::shared_ptr<Keychain> keychain);
};

class FileKeychain final : public Keychain {
public:
    explicit FileKeychain(std::filesystem::path file);
    bool setItem(const std::string& service, const std::string& account, const fnd::Data& secret,
                 fnd::Error* error) override;
    std::optional<fnd::Data> item(const std::string& service, const std::string& account, fnd::Error* error) override;
    bool removeItem(const std::string& service, const std::string& account, fnd::Error* error) override;
    std::optional<std::vector<std::string>> accounts(const std::string& service, fnd::Error* error) override;
    std::string backendName() const override { return "file"; }
    const std::filesystem::path& file() const { return file_; }

private:
    std::optional<fnd::Dictionary> load(fnd::Error* error);
    bool save(const fnd::Dictionary& items, fnd::Error* error);
    std::filesystem::path file_;
    std::mutex mutex_;
};

// The Secret Service backend; nullptr when no session bus offers one.
std::shared_ptr<Keychain> makeSecretServiceKeychain(fnd::Error* error = nullptr);

} // namespace svc::keychain
