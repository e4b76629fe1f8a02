// VDDropboxTokenMigration: takes the former Dropbox authorisation over to the Dropbox account. The former tokens
// (OAuth 1) are keychain items of the service "<bundle identifier>.dropbox.auth", one per user (the item's account),
// each holding {"token", "secret"} as JSON; each is converted through the service's auth/token/from_oauth1 into a
// long-lived access token, whose account is then linked. The items stay where they are: the launch removes them
// (VDAccountManager::unlinkDropboxFormerAuth1Accounts) once every one has been converted.
// VDDropboxMigrationMark: remembers in the user defaults that the Dropbox store type was switched off only for a
// migration, so that a launch killed before the type came back still brings it back on a later launch.
// Class operations; any thread (the answer comes on the queue given).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Foundation/DispatchQueue.h"

class VDDropboxTokenMigration {
public:
    // (worth another try later, the app's key or secret was refused, the users whose tokens did not convert).
    using Response = std::function<void(bool shouldRetry, bool invalidAppKeyOrSecret,
                                        const std::vector<std::string>& unsuccessfullyMigratedTokens)>;

    // "<bundle identifier>.dropbox.auth".
    static std::string formerKeychainService();
    // True when former tokens are present: their conversion runs off the caller's thread and `response` follows on
    // `queue`. False when there is nothing to convert, or no `appSecret` to convert with (`response` is never
    // called).
    static bool checkAndPerformV1TokenMigration(Response response, fnd::DispatchQueuePtr queue,
                                                const std::string& appKey, const std::string& appSecret);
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
