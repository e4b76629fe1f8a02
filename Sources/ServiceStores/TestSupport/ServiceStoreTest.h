// ServiceStoreTest: the fixture every service note store's tests share. Each test gets a scratch folder of its own,
// the sandbox in it, and its own emulator of the service; stores are opened in folders of the scratch folder (one per
// "device") and stopped, dropped and cleaned away at the end, with the shared clock put back.
//
// `Service` says what differs from one service to the next (see the traits next to each service's tests):
//   using Store;                                   the store class
//   static constexpr const char* kEmulator;        the emulator's service name
//   static constexpr const char* kFolderPrefix;    how the scratch folders begin
//   bool start(svc::emu::EmulatorProcess&, fnd::Error*);   starts the emulator and whatever the stores sign in with
//   std::shared_ptr<Store> open(svc::emu::EmulatorProcess&, const fs::path& folder, bool signedIn, fnd::Error*);
//                                                  a store in `folder`, of a signed-in account or of none
//
// servicePush, servicePull, serviceList, serviceStart and serviceStop make a store's service calls as the engine
// makes them: off the main queue (they block on the service), the test waiting for them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "Foundation/Tests/CallOnQueue.h"
#include "NoteStore/VDNoteStore.h"
#include "Services/Emulator/EmulatorProcess.h"

inline bool servicePush(VDNoteStore& store, const VDNoteEntry& entry, const VDNotePushPlan& plan,
                        VDNoteDescriptor* descriptor, fnd::Error* error) {
    return fnd::test::callOffMainQueue([&] { return store.pushNote(entry, plan, descriptor, error); });
}
inline std::optional<VDNoteEntry> servicePull(VDNoteStore& store, const std::string& storeId,
                                              const fnd::Dictionary& options, fnd::Error* error) {
    return fnd::test::callOffMainQueue([&] { return store.pullNoteForStoreId(storeId, options, error); });
}
inline std::optional<VDNoteDescriptorMap> serviceList(VDNoteStore& store, const std::optional<fnd::Dictionary>& options,
                                                      fnd::Error* error) {
    return fnd::test::callOffMainQueue([&] { return store.pullNoteDescriptorsWithOptions(options, error); });
}
inline bool serviceStart(VDNoteStore& store, fnd::Error* error) {
    return fnd::test::callOffMainQueue([&] { return store.startServiceSyncing(error); });
}
inline void serviceStop(VDNoteStore& store) {
    fnd::test::callOffMainQueue([&] { store.stopServiceSyncing(); });
}

template <class Service> class ServiceStoreTest : public ::testing::Test {
protected:
    using Store = typename Service::Store;

    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                (std::string(Service::kFolderPrefix) + "-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        fnd::Sandbox::setRoot(root_ / "sandbox");
        fnd::Error error;
        ASSERT_TRUE(service_.start(emulator_, &error)) << error.description();
    }
    void TearDown() override {
        for (auto& store : stores_) {
            serviceStop(*store);
        }
        stores_.clear();
        fnd::MainLoop::runUntil([] { return false; }, 0.2);
        fnd::Clock::setShared(nullptr);
        fnd::Sandbox::setRoot({});
        std::filesystem::remove_all(root_);
    }

    // The store of `device`, of a signed-in account (or of none); kept until the test ends.
    std::shared_ptr<Store> store(const std::string& device, bool signedIn = true) {
        fnd::Error error;
        return kept(service_.open(emulator_, root_ / device, signedIn, &error), error);
    }
    // The store of `device`, syncing.
    std::shared_ptr<Store> started(const std::string& device) {
        auto made = store(device);
        fnd::Error error;
        EXPECT_TRUE(made && serviceStart(*made, &error)) << error.description();
        return made;
    }
    // A store a test opened its own way, kept until the test ends.
    std::shared_ptr<Store> kept(std::shared_ptr<Store> made, const fnd::Error& error) {
        EXPECT_TRUE(made) << error.description();
        if (made) {
            stores_.push_back(made);
        }
        return made;
    }

    // A note with every metadata key and its timestamps.
    VDNoteEntry entry(const std::string& annotation) {
        return VDNoteEntry{{"annotation", annotation},   {"annotationTimestamp", 1},
                           {"infoTimestamp", 2},         {"creationDate", fnd::Date{5000.25}},
                           {"creationDateTimestamp", 3}, {"tags", fnd::Array{"b", "A"}},
                           {"tagsTimestamp", 4},         {"imageTimestamp", 5},
                           {"thumbnailTimestamp", 6}};
    }
    // `e` with an image and a thumbnail of these bytes waiting under transient names of the store.
    VDNoteEntry withFiles(Store& store, VDNoteEntry e, const std::string& image, const std::string& thumbnail) {
        for (auto [path, bytes, key, name] :
             {std::tuple{store.imageURLForTransientName("img"), image, "transientImageName", "img"},
              std::tuple{store.thumbnailURLForTransientName("thb"), thumbnail, "transientThumbnailName", "thb"}}) {
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary) << bytes;
            e[key] = std::string(name);
        }
        return e;
    }
    static VDNotePushPlan createPlan() { return {.create = true, .includeImage = true, .includeThumbnail = true}; }
    static VDNotePushPlan updatePlan(std::uint64_t reference) { return {.referenceHash = reference}; }

    Service service_;
    svc::emu::EmulatorProcess emulator_{Service::kEmulator};
    std::filesystem::path root_;
    std::vector<std::shared_ptr<Store>> stores_;
};
