// The Evernote note store's traits for the shared service store tests (ServiceStoreTest.h, ServiceStoreContract.h):
// the Evernote emulator and one token of its account that the stores sign in with. A store lists what the service
// lists at once, with nothing to wait for.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "NoteStore/NoteStoreConstants.h"
#include "ServiceStores/Evernote/EvernoteNoteStore.h"
#include "Services/Emulator/EmulatorProcess.h"
#include "Services/Evernote/EvernoteClient.h"

struct EvernoteService {
    using Store = vd_evernote::EvernoteNoteStore;
    static constexpr const char* kEmulator = "evernote";
    static constexpr const char* kFolderPrefix = "evernote-store";
    static constexpr std::int64_t kNoAccountStartError = VDErrorCodeServiceStartFailed;

    // Starts the emulator and takes a token of its account.
    bool start(svc::emu::EmulatorProcess& emulator, fnd::Error* error) {
        if (!emulator.start(error)) {
            return false;
        }
        auto answer = emulator.control("evernote/token");
        if (!answer) {
            return false;
        }
        token = (*answer)["token"];
        noteStoreUrl = (*answer)["noteStoreUrl"];
        return true;
    }
    // A client of the account's note store, of its own connection.
    std::shared_ptr<edam::NoteStoreClient> client() const {
        return svc::evernote::makeNoteStoreClient(noteStoreUrl, {.timeout = 10});
    }
    // A store in `folder` whose calls go through `client` with the token.
    std::shared_ptr<Store> openOver(const std::filesystem::path& folder, std::shared_ptr<edam::NoteStoreIf> client,
                                    fnd::Error* error) const {
        auto noteStore = client ? std::make_shared<svc::evernote::NoteStoreObject>(std::move(client), token) : nullptr;
        return VDNoteStore::open<Store>(folder / "store.vdstore", fnd::Dictionary{}, error,
                                        Store::NoteStoreProvider([noteStore] { return noteStore; }));
    }
    std::shared_ptr<Store> open(svc::emu::EmulatorProcess&, const std::filesystem::path& folder, bool linked,
                                fnd::Error* error) const {
        return openOver(folder, linked ? client() : nullptr, error);
    }

    static bool waitUntilListed(Store&, const std::string&) { return true; }
    static bool fillStorage(svc::emu::EmulatorProcess& emulator) {
        return emulator
            .control("evernote/fail",
                     {{"method", "createNote"}, {"kind", "user"}, {"code", 7}, {"parameter", "Accounting.uploadLimit"}})
            .has_value();
    }

    std::string token, noteStoreUrl;
};
