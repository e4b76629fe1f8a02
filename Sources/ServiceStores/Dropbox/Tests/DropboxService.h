// The Dropbox note store's traits for the shared service store tests (ServiceStoreTest.h, ServiceStoreContract.h)
// and for its storms: the Dropbox emulator, a client of a token pair of its own per store, the app folder the stores
// keep their notes in, and how a store comes to list a note (its long poll wakes).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "Foundation/MainLoop.h"
#include "NoteStore/NoteStoreConstants.h"
#include "ServiceStoreTest.h"
#include "ServiceStores/Dropbox/DropboxNoteStore.h"
#include "Services/Emulator/EmulatorProcess.h"

struct DropboxService {
    using Store = vd_dropbox::DropboxNoteStore;
    static constexpr const char* kEmulator = "dropbox";
    static constexpr const char* kFolderPrefix = "dbx-store";
    static constexpr const char* kFolder = "/Apps/Vindel";
    static constexpr std::int64_t kNoAccountStartError = VDErrorCodeServiceStartFailed;

    static bool start(svc::emu::EmulatorProcess& emulator, fnd::Error* error) { return emulator.start(error); }
    // A client of a new token pair of the emulator's account.
    static std::shared_ptr<svc::dbx::DropboxClient> client(svc::emu::EmulatorProcess& emulator) {
        auto pair = emulator.control("dropbox/token");
        EXPECT_TRUE(pair);
        if (!pair) {
            return nullptr;
        }
        svc::dbx::Configuration configuration;
        configuration.useEndpoint(emulator.baseURL());
        configuration.appKey = "testappkey";
        configuration.timeout = 10;
        return svc::dbx::DropboxClient::make(
            configuration,
            svc::dbx::Credentials{(*pair)["access_token"], (*pair)["refresh_token"], 0, (*pair)["account_id"]});
    }
    // A store in `folder` keeping its notes in the service folder `remotePath`, linked when asked.
    static std::shared_ptr<Store> open(svc::emu::EmulatorProcess& emulator, const std::filesystem::path& folder,
                                       bool linked, fnd::Error* error, const std::string& remotePath = kFolder) {
        auto linkedClient = linked ? client(emulator) : nullptr;
        return VDNoteStore::open<Store>(
            folder / "store.vdstore", fnd::Dictionary{{"remotePath", remotePath}}, error,
            vd_dropbox::DropboxFileAccess::ClientProvider([linkedClient] { return linkedClient; }));
    }

    // Until the store lists `storeId` (present) or no longer lists it.
    static bool waitForListing(Store& store, const std::string& storeId, bool present = true) {
        return fnd::MainLoop::runUntil(
            [&] {
                auto listed = serviceList(store, std::nullopt, nullptr);
                return listed && listed->count(storeId) == (present ? 1u : 0u);
            },
            10);
    }
    static bool waitUntilListed(Store& store, const std::string& storeId) { return waitForListing(store, storeId); }
    static bool fillStorage(svc::emu::EmulatorProcess& emulator) {
        return emulator.control("dropbox/quota", {{"bytes", 1}}).has_value();
    }
};
