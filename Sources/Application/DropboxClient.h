// The Dropbox API client's least form: the transport configuration, the set-up of the clients manager and the
// migration of the former API's access tokens. Nothing is sent: whether old tokens are present and how their
// migration ends are set beforehand (a test or a debugging launch argument); the answer comes on the queue given,
// as the real client's does.
// VDDropboxMigrationMark: remembers in the user defaults that the Dropbox store type was switched off only for a
// token migration, so that a launch killed before the type came back still brings it back on a later launch.
// Class operations; main queue only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/DispatchQueue.h"

struct DBTransportDefaultConfig {
    std::string appKey;
    bool forceForegroundSession = false;
    DBTransportDefaultConfig(std::string key, bool forceForeground)
        : appKey(std::move(key)), forceForegroundSession(forceForeground) {}
};

class DBClientsManager {
public:
    // (should retry, invalid app key or secret, tokens that failed to migrate).
    using MigrationResponse = std::function<void(bool shouldRetry, bool invalidAppKeyOrSecret,
                                                 const std::vector<std::string>& unsuccessfullyMigratedTokens)>;

    static void setupWithTransportConfig(const DBTransportDefaultConfig& config);
    // True when old tokens are present: the migration starts and `response` follows on `queue`. False otherwise
    // (nothing to migrate; `response` is never called).
    static bool checkAndPerformV1TokenMigration(MigrationResponse response, fnd::DispatchQueuePtr queue,
                                                const std::string& appKey, const std::string& appSecret);

    // What the client holds and answers (tests).
    static void setV1TokensPresent(bool present);
    static void setMigrationOutcome(bool shouldRetry, bool invalidAppKeyOrSecret,
                                    std::vector<std::string> failedTokens);
    // Set-ups so far, with the last configuration.
    static int setupCount();
    static std::optional<DBTransportDefaultConfig> lastConfig();
    static int migrationsStarted();
    static void resetForTesting();
};

class VDDropboxMigrationMark {
public:
    // The user default that holds the mark.
    static constexpr const char* kDefaultsKey = "VDDropboxStoreTypeToReactivate";
    // Before switching the type off for a migration.
    static void markSwitchedOffForMigration();
    // True while a switch-off for a migration has not been undone.
    static bool isMarked();
    // Once the type is back on, or when a failed migration leaves it off on purpose.
    static void clear();
};
