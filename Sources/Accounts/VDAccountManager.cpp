#include "VDAccountManager.h"

#include <vector>

#include "EXDebug.h"

VDAccountManager& VDAccountManager::sharedManager() {
    static VDAccountManager manager;
    return manager;
}

namespace {
bool isServiceType(const std::string& storeType) {
    return storeType == "Dropbox" || storeType == "Evernote" || storeType == "iCloud";
}
} // namespace

bool VDAccountManager::isAccountLinkedForStoreType(const std::string& storeType) const {
    if (!isServiceType(storeType)) {
        return true;
    }
    // A service is linked only where its account layer answers so.
    std::function<bool()> query;
    {
        std::lock_guard lock(mutex_);
        if (auto it = linkedQueries_.find(storeType); it != linkedQueries_.end()) {
            query = it->second;
        }
    }
    return query && query();
}

void VDAccountManager::setLinkedQueryForStoreType(const std::string& storeType, std::function<bool()> query) {
    std::lock_guard lock(mutex_);
    if (query) {
        linkedQueries_[storeType] = std::move(query);
    } else {
        linkedQueries_.erase(storeType);
    }
}

std::optional<std::string> VDAccountManager::userIdForStoreType(const std::string&) const {
    return std::nullopt;
}

void VDAccountManager::prepareDropbox() {
    EXLogVerbose("Dropbox account preparation: no service client");
}

void VDAccountManager::prepareEvernote() {
    EXLogVerbose("Evernote account preparation: no service client");
}

bool VDAccountManager::handleOpenURL(const std::string& url) {
    std::vector<std::function<bool(const std::string&)>> handlers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [type, handler] : openURLHandlers_) {
            handlers.push_back(handler);
        }
    }
    for (const auto& handler : handlers) {
        if (handler(url)) {
            return true;
        }
    }
    return false;
}

void VDAccountManager::setOpenURLHandlerForStoreType(const std::string& storeType,
                                                     std::function<bool(const std::string&)> handler) {
    std::lock_guard lock(mutex_);
    if (handler) {
        openURLHandlers_[storeType] = std::move(handler);
    } else {
        openURLHandlers_.erase(storeType);
    }
}

void VDAccountManager::unlinkDropboxFormerAuth1Accounts() {}
