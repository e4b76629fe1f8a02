// The iCloud note store's traits for the shared service store tests (ServiceStoreTest.h, ServiceStoreContract.h)
// and for its storms: the CloudKit emulator with the app's API token, an account per device signed in with a session
// of its own, and how a store of it comes to list a note.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "Foundation/MainLoop.h"
#include "ServiceStores/CloudKit/CloudKitNoteStore.h"
#include "Services/Emulator/EmulatorProcess.h"

struct CloudKitService {
    using Store = vd_cloudkit::CloudKitNoteStore;
    static constexpr const char* kEmulator = "cloudkit";
    static constexpr const char* kFolderPrefix = "ck-store";
    static constexpr const char* kAPIToken = "test-api-token";
    // A store whose account has no session fails to start as the service being unavailable.
    static constexpr std::int64_t kNoAccountStartError = 512;

    static bool start(svc::emu::EmulatorProcess& emulator, fnd::Error* error) {
        return emulator.start(error) && emulator.registerCloudKitAPIToken(kAPIToken, vd_cloudkit::kContainerIdentifier);
    }
    static svc::ck::Configuration configuration(const svc::emu::EmulatorProcess& emulator,
                                                const std::filesystem::path& downloadFolder) {
        svc::ck::Configuration c;
        c.endpoint = emulator.baseURL();
        c.containerIdentifier = vd_cloudkit::kContainerIdentifier;
        c.apiToken = kAPIToken;
        c.timeout = 10;
        c.downloadFolder = downloadFolder;
        return c;
    }
    // A new session of the test user for the account.
    static void signIn(svc::emu::EmulatorProcess& emulator, vd_cloudkit::CloudKitAccount& owner) {
        auto session = emulator.control("cloudkit/signIn");
        EXPECT_TRUE(session);
        if (session) {
            EXPECT_TRUE(owner.setSession((*session)["ckWebAuthToken"].get<std::string>(),
                                         (*session)["userRecordName"].get<std::string>()));
        }
    }
    // An account keeping its keychain in `folder`, signed in when asked.
    static std::shared_ptr<vd_cloudkit::CloudKitAccount> account(svc::emu::EmulatorProcess& emulator,
                                                                 const std::filesystem::path& folder,
                                                                 const std::filesystem::path& downloadFolder,
                                                                 bool signedIn = true) {
        auto keychain = std::make_shared<svc::keychain::FileKeychain>(folder / "keychain.plist");
        auto made = std::make_shared<vd_cloudkit::CloudKitAccount>(configuration(emulator, downloadFolder), keychain);
        if (signedIn) {
            signIn(emulator, *made);
        }
        return made;
    }
    static std::shared_ptr<Store> open(svc::emu::EmulatorProcess& emulator, const std::filesystem::path& folder,
                                       bool signedIn, fnd::Error* error) {
        return VDNoteStore::open<Store>(folder / "store.vdstore", {}, error,
                                        account(emulator, folder, folder / "downloads", signedIn));
    }

    // Runs a change fetch from the store's token to its end; `calls` counts the completion's runs.
    static bool fetch(Store& store, int* calls = nullptr) {
        std::atomic<int> count{0};
        std::atomic<bool> done{false}, ok{false};
        store.fetchChanges(store.metadataCache().currentToken(), [&](bool completed, const fnd::Error*) {
            ok = completed;
            ++count;
            done = true;
        });
        EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return done.load(); }, 20));
        fnd::MainLoop::runUntil([] { return false; }, 0.1);
        if (calls) {
            *calls = count;
        }
        return ok;
    }
    // A store lists what its fetches of the zone's changes brought.
    static bool waitUntilListed(Store& store, const std::string& storeId) {
        return fetch(store) && store.metadataCache().entries().count(storeId) > 0;
    }
    static bool fillStorage(svc::emu::EmulatorProcess& emulator) {
        return emulator.control("cloudkit/quota", {{"bytes", 0}}).has_value();
    }
};
