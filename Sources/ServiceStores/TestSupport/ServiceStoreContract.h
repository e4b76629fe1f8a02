// What every service note store does, written once over the fixture of ServiceStoreTest.h. A service's test
// program includes this file and instantiates the suite with its traits:
//
//   INSTANTIATE_TYPED_TEST_SUITE_P(CloudKit, ServiceStoreContract, CloudKitService);
//
// On top of what the fixture asks of them, the traits say:
//   static constexpr std::int64_t kNoAccountStartError;   the code a start without an account fails with
//   bool waitUntilListed(Store&, const std::string& storeId);   until the store's listing holds the note (a change
//                                                  fetch, a long poll's wake, or nothing to wait for)
//   bool fillStorage(svc::emu::EmulatorProcess&);   makes the account's storage full for the next upload
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "NoteStore/NoteStoreConstants.h"
#include "ServiceStoreTest.h"

template <class Service> class ServiceStoreContract : public ServiceStoreTest<Service> {};

TYPED_TEST_SUITE_P(ServiceStoreContract);

// A note made on one device reaches the other with its image; an update goes onto the version it read, and one onto
// an older version is refused as a conflict; a removal done twice succeeds twice, and the other device then reads
// the note as deleted.
TYPED_TEST_P(ServiceStoreContract, ANoteGoesBetweenTwoDevicesAndIsRemovedOnce) {
    auto deviceA = this->started("A");
    auto deviceB = this->started("B");
    ASSERT_TRUE(deviceA && deviceB);
    fnd::Error error;
    VDNoteDescriptor created;
    ASSERT_TRUE(servicePush(*deviceA, this->withFiles(*deviceA, this->entry("first"), "png bytes", "jpg bytes"),
                            this->createPlan(), &created, &error))
        << error.description();
    EXPECT_FALSE(created.storeId.empty());

    ASSERT_TRUE(this->service_.waitUntilListed(*deviceB, created.storeId));
    auto listed = serviceList(*deviceB, std::nullopt, &error);
    ASSERT_TRUE(listed) << error.description();
    EXPECT_EQ((*listed)[created.storeId].noteHash, created.noteHash);
    auto pulled = servicePull(*deviceB, created.storeId, {{"includeImage", true}}, &error);
    ASSERT_TRUE(pulled) << error.description();
    EXPECT_EQ((*pulled)["annotation"], fnd::Value("first"));
    EXPECT_EQ((*pulled)["imageData"], fnd::Value(fnd::Data{'p', 'n', 'g', ' ', 'b', 'y', 't', 'e', 's'}));

    VDNoteEntry changed = this->entry("second");
    changed["storeId"] = created.storeId;
    VDNoteDescriptor updated;
    ASSERT_TRUE(servicePush(*deviceB, changed, this->updatePlan(created.noteHash), &updated, &error))
        << error.description();
    EXPECT_EQ(updated.storeId, created.storeId);
    EXPECT_NE(updated.noteHash, created.noteHash);
    fnd::Error stale;
    EXPECT_FALSE(servicePush(*deviceA, changed, this->updatePlan(created.noteHash), &updated, &stale));
    EXPECT_EQ(stale.domain, VDErrorDomain);
    EXPECT_EQ(stale.code, VDErrorCodeConflict);
    auto again = servicePull(*deviceA, created.storeId, {}, &error);
    ASSERT_TRUE(again) << error.description();
    EXPECT_EQ((*again)["annotation"], fnd::Value("second"));

    for (int removal = 0; removal < 2; ++removal) {
        VDNoteDescriptor removed;
        EXPECT_TRUE(servicePush(*deviceA, {{"storeId", created.storeId}}, {.remove = true}, &removed, &error))
            << "removal " << removal << ": " << error.description();
        EXPECT_EQ(removed.noteHash, 0u) << "removal " << removal;
    }
    auto deleted = servicePull(*deviceB, created.storeId, {}, &error);
    ASSERT_TRUE(deleted) << error.description();
    EXPECT_TRUE((*deleted)["deleted"].boolValue());
}

// A creation the service has no room for fails with the store's own "storage full" error.
TYPED_TEST_P(ServiceStoreContract, AFullStorageRefusesACreation) {
    auto device = this->started("A");
    ASSERT_TRUE(device);
    ASSERT_TRUE(this->service_.fillStorage(this->emulator_));
    fnd::Error error;
    VDNoteDescriptor none;
    EXPECT_FALSE(servicePush(*device, this->withFiles(*device, this->entry("full"), "png", "jpg"), this->createPlan(),
                             &none, &error));
    EXPECT_EQ(error.domain, VDErrorDomain);
    EXPECT_EQ(error.code, 522);
}

TYPED_TEST_P(ServiceStoreContract, WithoutAnAccountStartFails) {
    auto device = this->store("A", false);
    ASSERT_TRUE(device);
    fnd::Error error;
    EXPECT_FALSE(serviceStart(*device, &error));
    EXPECT_EQ(error.domain, VDErrorDomain);
    EXPECT_EQ(error.code, TypeParam::kNoAccountStartError);
}

REGISTER_TYPED_TEST_SUITE_P(ServiceStoreContract, ANoteGoesBetweenTwoDevicesAndIsRemovedOnce,
                            AFullStorageRefusesACreation, WithoutAnAccountStartFails);
