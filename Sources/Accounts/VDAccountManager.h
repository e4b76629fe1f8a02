// VDAccountManager: the shared manager of the service accounts that note stores sync with. The "local" store
// type needs no account and is always linked; the service types ("iCloud", "Dropbox", "Evernote") stay unlinked
// until their account layers exist, so this manager links none of them and knows no service user. The launch
// sequence prepares the services, hands it callback URLs and asks whether it is busy on the network.
// Ownership: one instance for the process (sharedManager()). Any thread.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

class VDAccountManager {
public:
    // The one manager, made on first use.
    static VDAccountManager& sharedManager();

    // YES for "local" and any type that is not a service; for "Dropbox", "Evernote" and "iCloud" whether an
    // account of that service is linked (none is yet).
    bool isAccountLinkedForStoreType(const std::string& storeType) const;
    // The user of the linked account of a service type; nullopt when none is known and for every other type.
    std::optional<std::string> userIdForStoreType(const std::string& storeType) const;

    // Launch set-up of the services: nothing to prepare while no service client exists.
    void prepareDropbox();
    void prepareEvernote();
    // Authorisation callbacks: a URL is handled only by a service client, so none is taken yet (NO).
    bool handleOpenURL(const std::string& url);
    // Removes the keychain accounts of the former Dropbox authorisation: there are none to remove.
    void unlinkDropboxFormerAuth1Accounts();
    // The account manager itself never works on the network.
    bool isNetworkActive() const { return false; }

    // How to learn whether a service type's session is signed in, installed by the shell for the services whose
    // account layer exists (the iCloud store's session); a service type without one stays unlinked.
    void setLinkedQueryForStoreType(const std::string& storeType, std::function<bool()> query);

private:
    VDAccountManager() = default;
    mutable std::mutex mutex_;
    std::map<std::string, std::function<bool()>> linkedQueries_;
};
