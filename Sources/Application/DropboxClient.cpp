#include "DropboxClient.h"

#include <mutex>

#include "Foundation/UserDefaults.h"

namespace {
struct ClientState {
    std::mutex mutex;
    bool tokensPresent = false;
    bool shouldRetry = false;
    bool invalidAppKeyOrSecret = false;
    std::vector<std::string> failedTokens;
    int setups = 0;
    std::optional<DBTransportDefaultConfig> config;
    int migrations = 0;
};
ClientState& state() {
    static ClientState* s = new ClientState();
    return *s;
}
} // namespace

void DBClientsManager::setupWithTransportConfig(const DBTransportDefaultConfig& config) {
    std::lock_guard<std::mutex> lock(state().mutex);
    ++state().setups;
    state().config = config;
}

bool DBClientsManager::checkAndPerformV1TokenMigration(MigrationResponse response, fnd::DispatchQueuePtr queue,
                                                       const std::string&, const std::string&) {
    bool shouldRetry, invalid;
    std::vector<std::string> failed;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        if (!state().tokensPresent) {
            return false;
        }
        ++state().migrations;
        shouldRetry = state().shouldRetry;
        invalid = state().invalidAppKeyOrSecret;
        failed = state().failedTokens;
        // A migrated token is gone from the old store; a failed one stays for the next try.
        state().tokensPresent = !failed.empty();
    }
    (queue ? queue : fnd::DispatchQueue::main())->async([response, shouldRetry, invalid, failed] {
        if (response) {
            response(shouldRetry, invalid, failed);
        }
    });
    return true;
}

void DBClientsManager::setV1TokensPresent(bool present) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().tokensPresent = present;
}

void DBClientsManager::setMigrationOutcome(bool shouldRetry, bool invalidAppKeyOrSecret,
                                           std::vector<std::string> failedTokens) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().shouldRetry = shouldRetry;
    state().invalidAppKeyOrSecret = invalidAppKeyOrSecret;
    state().failedTokens = std::move(failedTokens);
}

int DBClientsManager::setupCount() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().setups;
}

std::optional<DBTransportDefaultConfig> DBClientsManager::lastConfig() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().config;
}

int DBClientsManager::migrationsStarted() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().migrations;
}

void DBClientsManager::resetForTesting() {
    std::lock_guard<std::mutex> lock(state().mutex);
    ClientState& s = state();
    s.tokensPresent = false;
    s.shouldRetry = false;
    s.invalidAppKeyOrSecret = false;
    s.failedTokens.clear();
    s.setups = 0;
    s.config.reset();
    s.migrations = 0;
}

void VDDropboxMigrationMark::markSwitchedOffForMigration() {
    fnd::UserDefaults::standard().setBool(kDefaultsKey, true);
    fnd::UserDefaults::standard().synchronize();
}

bool VDDropboxMigrationMark::isMarked() {
    return fnd::UserDefaults::standard().boolForKey(kDefaultsKey);
}

void VDDropboxMigrationMark::clear() {
    fnd::UserDefaults::standard().removeObject(kDefaultsKey);
    fnd::UserDefaults::standard().synchronize();
}
