// Store activation and loading: the store folders and their configuration files, the activation and
// deactivation of store types, adding, removing, loading, starting, unloading and reloading stores, and the
// per-type records in the user defaults. Work that touches files or waits for stores runs on the default global
// queue; the store list and the user defaults records change on the main queue. Every wait for stores is bounded by
// the service wait timeout; a start that does not answer in time counts as a failed start with error 512.
#include <algorithm>
#include <system_error>

#include "DataAdditions.h"
#include "EXDebug.h"
#include "Foundation/DispatchGroup.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/PropertyList.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UUID.h"
#include "Foundation/UserDefaults.h"
#include "Localization.h"
#include "NoteStoreConstants.h"
#include "StringAdditions.h"
#include "VDAccountManager.h"
#include "VDNoteStore+SearchIndexing.h"
#include "VDNoteStoreSyncing.h"
#include "VDNotesController.h"

namespace {

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::vector<std::string> storeNamesOf(const fnd::Value& record) {
    std::vector<std::string> names;
    if (const auto* array = record["storeNames"].getArray()) {
        for (const auto& name : *array) {
            if (name.isString()) {
                names.push_back(name.stringValue());
            }
        }
    }
    return names;
}

std::string localized(const std::string& key) {
    return ex_localizedStringFrom(key, fnd::Bundle::main(), "translate", "en").value_or(key);
}

// Substitutes the one "%@" of a translated text; the text is never used as a format, so a translation holding
// other "%" sequences is shown as written.
std::string substituteObject(const std::string& text, const std::string& argument) {
    const auto at = text.find("%@");
    if (at == std::string::npos) {
        return text;
    }
    return text.substr(0, at) + argument + text.substr(at + 2);
}

void onMain(std::function<void()> block) {
    fnd::DispatchQueue::main()->async(std::move(block));
}

void syncOnMain(const std::function<void()>& block) {
    fnd::DispatchQueue::main()->sync(block);
}

} // namespace

// ---- Store folders
// ---------------------------------------------------------------------------------------------------

std::filesystem::path VDNotesController::noteStoreRootDirectoryURL() {
    return fnd::Sandbox::path(fnd::Sandbox::Folder::Documents) / "Note Stores";
}

std::filesystem::path VDNotesController::noteStoreURLWithName(const std::string& name) {
    return noteStoreRootDirectoryURL() / (name + ".notestore");
}

std::filesystem::path VDNotesController::makeUniqueStoreURLForStoreType(const std::string& storeType) {
    auto storeClass = VDNoteStore::classForStoreType(storeType);
    FND_RAISE_IF(!storeClass);
    const std::string serviceName = storeClass->serviceName();
    while (true) {
        const auto uuid = fnd::UUID().bytes();
        const auto code = ex_base32String(fnd::Data(uuid.begin(), uuid.begin() + 2)).value_or("aaaa");
        const auto url = noteStoreURLWithName(serviceName + "-" + lowercased(code));
        std::error_code ec;
        if (!std::filesystem::exists(url, ec)) {
            return url;
        }
    }
}

fnd::Value VDNotesController::typeRecord(const std::string& storeType) const {
    return fnd::UserDefaults::standard().objectForKey(lowercased(storeType));
}

std::optional<std::vector<std::filesystem::path>>
VDNotesController::noteStoreURLsForStoreType(const std::string& storeType) const {
    const auto names = storeNamesOf(typeRecord(storeType));
    if (names.empty()) {
        return std::nullopt;
    }
    std::vector<std::filesystem::path> urls;
    for (const auto& name : names) {
        urls.push_back(noteStoreURLWithName(name));
    }
    return urls;
}

std::filesystem::path VDNotesController::configurationFileURLForNoteStoreWithName(const std::string& name) {
    return noteStoreURLWithName(name) / "config.plist";
}

bool VDNotesController::validateConfigurationFileForNoteStoreWithName(const std::string& name,
                                                                      std::filesystem::path* configurationFileURL,
                                                                      fnd::Dictionary* configuration) {
    const auto url = configurationFileURLForNoteStoreWithName(name);
    std::error_code ec;
    if (!std::filesystem::exists(url, ec)) {
        return false;
    }
    auto plist = fnd::readPropertyListFile(url);
    if (!plist || !plist->isDictionary()) {
        return false;
    }
    const auto& type = (*plist)["storeType"];
    if (!type.isString() || !VDNoteStore::classForStoreType(type.stringValue())) {
        return false;
    }
    if (configuration) {
        *configuration = *plist->getDictionary();
    }
    if (configurationFileURL) {
        *configurationFileURL = url;
    }
    return true;
}

VDNoteStorePtr VDNotesController::openNoteStoreWithName(const std::string& name) const {
    std::lock_guard lock(openStoresMutex_);
    auto it = openStores_.find(name);
    return it == openStores_.end() ? nullptr : it->second.lock();
}

VDNoteStorePtr VDNotesController::registerOpenStore(const VDNoteStorePtr& store) {
    std::lock_guard lock(openStoresMutex_);
    auto& slot = openStores_[store->filename()];
    if (auto open = slot.lock()) {
        return open;
    }
    slot = store;
    return store;
}

void VDNotesController::forgetOpenStore(const VDNoteStore* store) {
    std::lock_guard lock(openStoresMutex_);
    auto it = openStores_.find(store->filename());
    if (it != openStores_.end()) {
        auto open = it->second.lock();
        if (!open || open.get() == store) {
            openStores_.erase(it);
        }
    }
}

VDNoteStorePtr VDNotesController::prepareNoteStoreWithName(const std::string& name, bool* alreadyOpen) {
    if (alreadyOpen) {
        *alreadyOpen = false;
    }
    // The check and the opening happen under one hold of the registry, so two loads of one folder never both open
    // it.
    std::lock_guard lock(openStoresMutex_);
    if (auto open = openNoteStoreWithName(name)) {
        if (alreadyOpen) {
            *alreadyOpen = true;
        }
        return open;
    }
    fnd::Dictionary configuration;
    if (!validateConfigurationFileForNoteStoreWithName(name, nullptr, &configuration)) {
        return nullptr;
    }
    auto storeClass = VDNoteStore::classForStoreType(configuration["storeType"].stringValue());
    fnd::Error error;
    auto store = storeClass->create(noteStoreURLWithName(name), configuration, &error);
    if (!store) {
        EXLogError("Store %s could not be opened: %s", name.c_str(), error.description().c_str());
        return nullptr;
    }
    return registerOpenStore(store);
}

void VDNotesController::deleteContentsForNoteStoreWithName(const std::optional<std::string>& name) {
    if (!name) {
        return;
    }
    std::error_code ec;
    std::filesystem::remove_all(noteStoreURLWithName(*name), ec);
    std::filesystem::remove_all(VDNoteStore::cacheDirectoryURLForStoreWithFilename(*name, "store.imageCache"), ec);
    std::filesystem::remove_all(VDNoteStore::cacheDirectoryURLForStoreWithFilename(*name, "store.thumbnailCache"), ec);
}

void VDNotesController::removeUserDefaultsForStoreWithStoreType(const std::string& storeType, const std::string& name) {
    auto record = typeRecord(storeType);
    if (!record.isDictionary() || !record["storeNames"].isArray()) {
        return;
    }
    fnd::Array names = *record["storeNames"].getArray();
    names.erase(std::remove(names.begin(), names.end(), fnd::Value(name)), names.end());
    record["storeNames"] = std::move(names);
    auto& defaults = fnd::UserDefaults::standard();
    defaults.setObject(lowercased(storeType), record);
    defaults.synchronize();
}

void VDNotesController::addStoreNameToRecord(const std::string& storeType, const std::string& name) {
    auto record = typeRecord(storeType);
    if (!record.isDictionary()) {
        record = fnd::Dictionary{};
    }
    fnd::Array names = record["storeNames"].isArray() ? *record["storeNames"].getArray() : fnd::Array{};
    if (std::find(names.begin(), names.end(), fnd::Value(name)) == names.end()) {
        names.emplace_back(name);
    }
    record["storeNames"] = std::move(names);
    auto& defaults = fnd::UserDefaults::standard();
    defaults.setObject(lowercased(storeType), record);
    defaults.synchronize();
}

void VDNotesController::removeTypeRecords(const std::string& storeType) {
    auto& defaults = fnd::UserDefaults::standard();
    defaults.removeObject(lowercased(storeType));
    defaults.removeObject(storeTypeEnabledKey(storeType));
    defaults.synchronize();
}

// ---- Activation
// ------------------------------------------------------------------------------------------------------

std::optional<fnd::Error> VDNotesController::activationError(const VDNoteStoreLoadRecords& records) {
    for (const auto& record : records) {
        std::string description;
        if (record.result == VDNoteStoreLoadResultFailed) {
            description = localized("notestore_error_loading");
        } else if (record.syncState && *record.syncState != 3) {
            description = localized("notestore_error_startsync");
            if (record.syncError && record.syncError->userInfo.count(fnd::kLocalizedDescriptionKey)) {
                description += "\n" + substituteObject(localized("notestore_error_startsync_detail"),
                                                       record.syncError->localizedDescription());
            }
        } else {
            continue;
        }
        return fnd::Error::withDescription(VDErrorDomain, VDErrorCodeStoreLoadingFailed, description);
    }
    return std::nullopt;
}

void VDNotesController::activateStoreType(const std::string& storeType, ActivationHandler handler) {
    if (isStoreTypeActivated(storeType)) {
        handler(VDStoreActivationResultDone, std::nullopt, std::nullopt);
        return;
    }
    if (!VDAccountManager::sharedManager().isAccountLinkedForStoreType(storeType)) {
        handler(VDStoreActivationResultNotLinked, std::nullopt, std::nullopt);
        return;
    }
    auto self = shared_from_this();
    fnd::DispatchQueue::global()->async([self, storeType, handler] {
        const auto currentUser = VDAccountManager::sharedManager().userIdForStoreType(storeType);
        const auto record = self->typeRecord(storeType);
        const auto names = storeNamesOf(record);
        std::vector<std::string> kept;
        if (!names.empty()) {
            // A user that the account manager does not know (none linked yet, or not told) is not another user:
            // only two known, different users mean that the stores belong to someone else.
            const auto& recordedUser = record["userId"];
            const bool userChanged =
                recordedUser.isString() && currentUser && recordedUser.stringValue() != *currentUser;
            if (userChanged) {
                EXLogError("All stores of type %s will be destroyed because the user id changed", storeType.c_str());
            }
            for (const auto& name : names) {
                if (!userChanged && validateConfigurationFileForNoteStoreWithName(name, nullptr, nullptr)) {
                    kept.push_back(name);
                    continue;
                }
                if (!userChanged) {
                    EXLogError("Store %s (%s) has an invalid configuration and will be destroyed", name.c_str(),
                               storeType.c_str());
                }
                if (self->openNoteStoreWithName(name)) {
                    // An open store keeps its folder; it is the registry's, not this activation's, to destroy.
                    kept.push_back(name);
                    continue;
                }
                deleteContentsForNoteStoreWithName(name);
                syncOnMain([&] { self->removeUserDefaultsForStoreWithStoreType(storeType, name); });
            }
            if (kept.empty()) {
                syncOnMain([&] { self->removeTypeRecords(storeType); });
            }
        }

        auto results = std::make_shared<VDNoteStoreLoadRecords>();
        auto group = std::make_shared<fnd::DispatchGroup>();
        group->enter();
        if (kept.empty()) {
            fnd::Dictionary configuration{{"storeType", storeType}};
            if (storeType == "Dropbox") {
                configuration["remotePath"] = "/Apps/Vindel";
            }
            onMain([self, configuration, results, group] {
                self->addNoteStoreWithConfiguration(configuration, [results, group](const VDNoteStoreLoadRecord& r) {
                    results->push_back(r);
                    group->leave();
                });
            });
        } else {
            onMain([self, kept, results, group] {
                self->loadNoteStoresWithNames(kept, {}, [results, group](const VDNoteStoreLoadRecords& records) {
                    results->insert(results->end(), records.begin(), records.end());
                    group->leave();
                });
            });
        }
        const bool answered = group->wait(vd_sync::waitTimeout());

        onMain([self, storeType, handler, results, answered, currentUser] {
            auto error =
                answered ? activationError(*results)
                         : std::optional<fnd::Error>(fnd::Error::withDescription(
                               VDErrorDomain, VDErrorCodeStoreLoadingFailed, localized("notestore_error_startsync")));
            auto& defaults = fnd::UserDefaults::standard();
            defaults.setBool(storeTypeEnabledKey(storeType), true);
            if (currentUser) {
                auto record = self->typeRecord(storeType);
                if (!record.isDictionary()) {
                    record = fnd::Dictionary{};
                }
                record["userId"] = *currentUser;
                defaults.setObject(lowercased(storeType), record);
            }
            defaults.synchronize();
            const VDNoteStoreLoadRecords copy = *results;
            if (!error) {
                handler(VDStoreActivationResultDone, copy, std::nullopt);
                return;
            }
            self->deactivateStoreType(storeType,
                                      [handler, copy, error] { handler(VDStoreActivationResultFailed, copy, error); });
        });
    });
}

void VDNotesController::deactivateStoreType(const std::string& storeType, Handler handler) {
    if (!isStoreTypeActivated(storeType)) {
        if (handler) {
            handler();
        }
        return;
    }
    auto& defaults = fnd::UserDefaults::standard();
    defaults.setBool(storeTypeEnabledKey(storeType), false);
    defaults.synchronize();
    if (auto stores = noteStoresWithType(storeType)) {
        unloadNoteStores(*stores, handler);
    } else if (handler) {
        handler();
    }
}

// ---- Adding and removing
// ---------------------------------------------------------------------------------------------

void VDNotesController::addNoteStoreWithConfiguration(const fnd::Dictionary& configuration, RecordHandler handler) {
    auto self = shared_from_this();
    fnd::DispatchQueue::global()->async([self, configuration, handler] {
        const std::string storeType = fnd::Value(configuration)["storeType"].stringValue();
        auto storeClass = VDNoteStore::classForStoreType(storeType);
        FND_RAISE_IF(!storeClass);
        const auto url = storeType == "Dropbox" ? makeUniqueStoreURLForStoreType(storeType)
                                                : noteStoreURLWithName(storeClass->serviceName());
        const std::string name = url.stem().string();
        VDNoteStorePtr store;
        bool alreadyOpen = false;
        {
            std::lock_guard lock(self->openStoresMutex_);
            store = self->openNoteStoreWithName(name);
            alreadyOpen = store != nullptr;
            if (!store) {
                fnd::Error error;
                store = storeClass->create(url, configuration, &error);
                if (store) {
                    self->registerOpenStore(store);
                } else {
                    EXLogError("Store %s could not be created: %s", name.c_str(), error.description().c_str());
                }
            }
        }
        onMain([self, store, storeType, name, alreadyOpen, handler] {
            if (!store) {
                if (handler) {
                    handler(
                        VDNoteStoreLoadRecord{name, VDNoteStoreLoadResultFailed, nullptr, std::nullopt, std::nullopt});
                }
                return;
            }
            self->addStoreNameToRecord(storeType, store->filename());
            if (alreadyOpen) {
                // The folder's store is open already: it is the one to use, and it is not started twice.
                auto stores = self->noteStores();
                if (std::find(stores.begin(), stores.end(), store) == stores.end()) {
                    stores.push_back(store);
                    self->setNoteStores(stores);
                    store->setNotificationCenter(self->notificationCenter_);
                }
                if (handler) {
                    handler(VDNoteStoreLoadRecord{store->filename(), VDNoteStoreLoadResultAlreadyLoaded, store,
                                                  vd_sync::syncStatus(*store), vd_sync::lastSyncError(*store)});
                }
                return;
            }
            auto stores = self->noteStores();
            stores.push_back(store);
            self->setNoteStores(stores);
            store->setNotificationCenter(self->notificationCenter_);
            std::weak_ptr<VDNoteStore> weakStore = store;
            auto answered = std::make_shared<std::atomic<bool>>(false);
            auto finish = [weakStore, handler, answered](const std::optional<fnd::Error>& error) {
                if (answered->exchange(true)) {
                    return;
                }
                auto store = weakStore.lock();
                if (handler && store) {
                    handler(VDNoteStoreLoadRecord{store->filename(), VDNoteStoreLoadResultAdded, store,
                                                  vd_sync::syncStatus(*store), error});
                }
            };
            vd_sync::startSyncing(*store, [finish](bool, const std::optional<fnd::Error>& error) { finish(error); });
            fnd::DispatchQueue::main()->after(vd_sync::waitTimeout(), [finish] { finish(vd_sync::timeoutError()); });
        });
    });
}

void VDNotesController::removeNoteStore(const VDNoteStorePtr& store, Handler handler) {
    auto self = shared_from_this();
    unloadNoteStores({store}, [self, store, handler] {
        fnd::DispatchQueue::global()->async([self, store, handler] {
            deleteContentsForNoteStoreWithName(store->filename());
            onMain([self, store, handler] {
                self->removeUserDefaultsForStoreWithStoreType(store->type(), store->filename());
                if (handler) {
                    handler();
                }
            });
        });
    });
}

// ---- Loading, starting and unloading
// -----------------------------------------------------------------------------------

void VDNotesController::loadNoteStoresWithNames(const std::vector<std::string>& names, RecordsHandler loadCompleted,
                                                RecordsHandler syncCompleted) {
    auto self = shared_from_this();
    fnd::DispatchQueue::global()->async([self, names, loadCompleted, syncCompleted] {
        auto results = std::make_shared<VDNoteStoreLoadRecords>();
        std::vector<VDNoteStorePtr> newStores;
        const auto loaded = self->noteStores();
        for (const auto& name : names) {
            auto it = std::find_if(loaded.begin(), loaded.end(), [&](const auto& s) { return s->filename() == name; });
            if (it != loaded.end()) {
                results->push_back(VDNoteStoreLoadRecord{name, VDNoteStoreLoadResultAlreadyLoaded, *it,
                                                         vd_sync::syncStatus(**it), vd_sync::lastSyncError(**it)});
                continue;
            }
            bool alreadyOpen = false;
            auto store = self->prepareNoteStoreWithName(name, &alreadyOpen);
            if (!store) {
                results->push_back(
                    VDNoteStoreLoadRecord{name, VDNoteStoreLoadResultFailed, nullptr, std::nullopt, std::nullopt});
            } else if (alreadyOpen) {
                // Opened by another flow that has not listed it yet: that flow loads and starts it.
                results->push_back(VDNoteStoreLoadRecord{name, VDNoteStoreLoadResultAlreadyLoaded, store,
                                                         vd_sync::syncStatus(*store), vd_sync::lastSyncError(*store)});
            } else {
                newStores.push_back(store);
                results->push_back(
                    VDNoteStoreLoadRecord{name, VDNoteStoreLoadResultLoaded, store, std::nullopt, std::nullopt});
            }
        }
        syncOnMain([&] {
            auto stores = self->noteStores();
            stores.insert(stores.end(), newStores.begin(), newStores.end());
            self->setNoteStores(stores);
            for (const auto& store : newStores) {
                store->setNotificationCenter(self->notificationCenter_);
            }
            if (loadCompleted) {
                loadCompleted(*results);
            }
        });

        auto group = std::make_shared<fnd::DispatchGroup>();
        auto answeredStores = std::make_shared<std::set<const VDNoteStore*>>();
        // Merges a start's answer into the store's record; main queue only.
        auto merge = [results, answeredStores](const VDNoteStorePtr& store, const std::optional<fnd::Error>& error) {
            if (!answeredStores->insert(store.get()).second) {
                return false;
            }
            for (auto& record : *results) {
                if (record.storeName == store->filename()) {
                    record.syncState = vd_sync::syncStatus(*store);
                    record.syncError = error;
                    break;
                }
            }
            return true;
        };
        for (const auto& store : newStores) {
            group->enter();
            onMain([store, group, merge] {
                vd_sync::startSyncing(*store, [store, group, merge](bool, const std::optional<fnd::Error>& error) {
                    if (merge(store, error)) {
                        group->leave();
                    }
                });
            });
        }
        if (!group->wait(vd_sync::waitTimeout())) {
            syncOnMain([&] {
                for (const auto& store : newStores) {
                    if (merge(store, vd_sync::timeoutError())) {
                        EXLogError("Store %s did not start in time", store->filename().c_str());
                        group->leave();
                    }
                }
            });
        }
        onMain([results, syncCompleted] {
            if (syncCompleted) {
                syncCompleted(*results);
            }
        });
    });
}

void VDNotesController::startSyncingNoteStoresWithCompletionHandler(Handler handler) {
    auto self = shared_from_this();
    fnd::DispatchQueue::global()->async([self, handler] {
        auto group = std::make_shared<fnd::DispatchGroup>();
        for (const auto& store : self->noteStores()) {
            if (vd_sync::syncStatus(*store) != 0) {
                continue;
            }
            group->enter();
            vd_sync::startSyncing(*store, [group](bool, const std::optional<fnd::Error>&) { group->leave(); });
        }
        if (!group->wait(vd_sync::waitTimeout())) {
            EXLogError("Note stores did not all start in time");
        }
        onMain([handler] {
            if (handler) {
                handler();
            }
        });
    });
}

void VDNotesController::unloadNoteStores(const std::vector<VDNoteStorePtr>& stores, Handler handler) {
    auto self = shared_from_this();
    fnd::DispatchQueue::global()->async([self, stores, handler] {
        auto group = std::make_shared<fnd::DispatchGroup>();
        for (const auto& store : stores) {
            group->enter();
            vd_invalidateSpotlightIndexing(*store, [store, group](const std::optional<fnd::Error>&) {
                vd_sync::stopSyncing(*store, [store, group] {
                    vd_sync::resetSyncing(*store);
                    group->leave();
                });
            });
        }
        if (!group->wait(vd_sync::waitTimeout())) {
            EXLogError("Note stores did not all stop in time");
        }
        onMain([self, stores, handler] {
            auto remaining = self->noteStores();
            for (const auto& store : stores) {
                store->setNotificationCenter(nullptr);
                remaining.erase(std::remove(remaining.begin(), remaining.end(), store), remaining.end());
                self->forgetOpenStore(store.get());
            }
            self->setNoteStores(remaining);
            if (handler) {
                handler();
            }
        });
    });
}

void VDNotesController::reloadNoteStoresWithLoadCompletedHandler(RecordsHandler loadCompleted,
                                                                 RecordsHandler syncCompleted) {
    std::vector<std::string> names;
    for (const auto& type : activatedStoreTypes()) {
        const auto typeNames = storeNamesOf(typeRecord(type));
        names.insert(names.end(), typeNames.begin(), typeNames.end());
    }
    auto self = shared_from_this();
    fnd::DispatchQueue::global()->async([self, names, loadCompleted, syncCompleted] {
        const auto loaded = self->noteStores();
        if (!loaded.empty()) {
            auto group = std::make_shared<fnd::DispatchGroup>();
            group->enter();
            onMain([self, loaded, group] { self->unloadNoteStores(loaded, [group] { group->leave(); }); });
            if (!group->wait(vd_sync::waitTimeout())) {
                EXLogError("Note stores did not unload in time");
            }
        }
        onMain([self, names, loadCompleted, syncCompleted] {
            std::weak_ptr<VDNotesController> weakSelf = self;
            self->loadNoteStoresWithNames(names, loadCompleted,
                                          [weakSelf, syncCompleted](const VDNoteStoreLoadRecords& records) {
                                              if (syncCompleted) {
                                                  syncCompleted(records);
                                              }
                                              if (auto self = weakSelf.lock()) {
                                                  self->initializeSpotlightScheduler();
                                              }
                                          });
        });
    });
}

void VDNotesController::deleteDeactivatedNoteStoresContentsWithCompletionHandler(Handler handler) {
    const auto types = disabledStoreTypes();
    auto self = shared_from_this();
    fnd::DispatchQueue::global()->async([self, types, handler] {
        for (const auto& type : types) {
            if (type == "local") {
                continue;
            }
            for (const auto& name : storeNamesOf(self->typeRecord(type))) {
                if (!self->openNoteStoreWithName(name)) {
                    deleteContentsForNoteStoreWithName(name);
                }
            }
            syncOnMain([&] { self->removeTypeRecords(type); });
        }
        onMain([handler] {
            if (handler) {
                handler();
            }
        });
    });
}

void VDNotesController::clearDiskCacheWithCompletionHandler(Handler handler) {
    auto self = shared_from_this();
    fnd::DispatchQueue::global()->async([self, handler] {
        for (const auto& store : self->noteStores()) {
            store->clearDiskCache();
        }
        onMain([handler] {
            if (handler) {
                handler();
            }
        });
    });
}
