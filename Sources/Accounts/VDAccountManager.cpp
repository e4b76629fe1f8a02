#include "VDAccountManager.h"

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
    // No service account can be linked before the service clients exist.
    return !isServiceType(storeType);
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

bool VDAccountManager::handleOpenURL(const std::string&) {
    return false;
}

void VDAccountManager::unlinkDropboxFormerAuth1Accounts() {}
