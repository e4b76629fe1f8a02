// VDAccountManager: the shared manager of the service accounts that note stores sync with. The "local" store
// type needs no account and is always linked; a service type ("iCloud", "Dropbox", "Evernote") is linked when the
// shell installed a query for it that answers so (the service's account layer), else it stays unlinked; this
// manager knows no service user. The launch sequence prepares the services, hands it callback URLs (passed on to
// the handlers the shell installed, such as the Dropbox sign-in's) and asks whether it is busy on the network.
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
    bool isLinkedWithDropbox() const { return isAccountLinkedForStoreType("Dropbox"); }
    // The user of the linked account of a service type; nullopt when none is known and for every other type.
    std::optional<std::string> userIdForStoreType(const std::string& storeType) const;

    // Launch set-up of the services: nothing to prepare while no service client exists.
    void prepareDropbox();
    void prepareEvernote();
    // Authorisation callbacks: the URL is offered to each installed handler in turn; YES once one took it.
    bool handleOpenURL(const std::string& url);
    // Installs (or with an empty handler removes) the callback URL handler of a service type.
    void setOpenURLHandlerForStoreType(const std::string& storeType, std::function<bool(const std::string&)> handler);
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
    std::map<std::string, std::function<bool(const std::string&)>> openURLHandlers_;
};
