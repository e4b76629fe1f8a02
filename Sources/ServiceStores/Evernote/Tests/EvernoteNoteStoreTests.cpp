#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <utility>

#include "EvernoteService.h"
#include "Foundation/Clock.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/HTMLEntities.h"
#include "Foundation/MainLoop.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/Sandbox.h"
#include "Foundation/TestWaits.h"
#include "NoteStore/NoteStoreConstants.h"
#include "ServiceStoreContract.h"
#include "ServiceStores/Evernote/EvernoteNoteFormat.h"
#include "ServiceStores/Evernote/EvernoteNoteStore.h"
#include "Services/Emulator/EmulatorProcess.h"
#include "Services/Evernote/EvernoteClient.h"
#include "VDNoteFormats.h"
#include "VDNoteStoreTestAccess.h"

namespace fs = std::filesystem;
using namespace vd_evernote;
namespace en = svc::evernote;

INSTANTIATE_TYPED_TEST_SUITE_P(Evernote, ServiceStoreContract, EvernoteService);

namespace {

// Two "devices" (two store folders) and a third client of the service, all on one emulated account.
class EvernoteNoteStoreTest : public ServiceStoreTest<EvernoteService> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ServiceStoreTest::SetUp());
        token_ = service_.token;
        noteStoreUrl_ = service_.noteStoreUrl;
        other_ = service_.client();
    }

    // A started store whose first poll of the update count is over, so that faults injected next meet only the
    // calls a test makes.
    std::shared_ptr<EvernoteNoteStore> startedAndPolled(const std::string& device) {
        auto made = started(device);
        std::int32_t count = updateCount();
        EXPECT_TRUE(
            fnd::MainLoop::runUntil([&] { return made->lastUpdateCount() == static_cast<std::uint32_t>(count); }, 10));
        return made;
    }
    VDNoteEntry entry(const std::string& annotation) {
        VDNoteEntry e = ServiceStoreTest::entry(annotation);
        e["tags"] = fnd::Array{"b", "a"};
        e["info"] = fnd::Dictionary{{"k", "v"}};
        return e;
    }
    VDNoteDescriptor create(EvernoteNoteStore& store, const std::string& annotation) {
        VDNoteDescriptor created;
        fnd::Error error;
        EXPECT_TRUE(servicePush(store, withFiles(store, entry(annotation), "png bytes", "jpg bytes"), createPlan(),
                                &created, &error))
            << error.description();
        return created;
    }
    edam::Note serviceNote(const std::string& guid) {
        edam::Note note;
        other_->getNote(note, token_, guid, true, false, false, false);
        return note;
    }
    nlohmann::json stats() { return emulator_.control("evernote/stats").value_or(nlohmann::json()); }
    // A started device "A" whose calls go through `client`.
    std::shared_ptr<EvernoteNoteStore> startedOver(std::shared_ptr<edam::NoteStoreIf> client) {
        fnd::Error error;
        auto device = kept(service_.openOver(root_ / "A", std::move(client), &error), error);
        if (device) {
            EXPECT_TRUE(serviceStart(*device, &error)) << error.description();
        }
        return device;
    }
    std::int32_t updateCount() {
        edam::SyncState state;
        other_->getSyncState(state, token_);
        return state.updateCount;
    }

    std::string token_, noteStoreUrl_;
    std::shared_ptr<edam::NoteStoreClient> other_;
};

TEST_F(EvernoteNoteStoreTest, StartsOnItsOwnNotebookAndPollsTheUpdateCount) {
    // A notebook whose name differs only in case is not the store's.
    edam::Notebook lower, created;
    lower.__set_name("vindel");
    other_->createNotebook(created, token_, lower);

    fnd::Error error;
    EXPECT_FALSE(serviceStart(*store("unlinked", false), &error));
    EXPECT_EQ(error.code, VDErrorCodeServiceStartFailed);

    auto device = started("A");
    ASSERT_TRUE(device->notebook());
    EXPECT_EQ(device->notebook()->name, "Vindel");
    EXPECT_NE(device->notebook()->guid, created.guid);
    // The first poll takes the account's count (a change: everything is refreshed); the next sees none.
    std::int32_t count = updateCount();
    ASSERT_TRUE(
        fnd::MainLoop::runUntil([&] { return device->lastUpdateCount() == static_cast<std::uint32_t>(count); }, 10));
    auto second = started("B");
    EXPECT_EQ(second->notebook()->guid, device->notebook()->guid);
    std::int32_t polls = stats()["calls"].value("getSyncState", 0);
    device->pollServerForChange();
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return stats()["calls"].value("getSyncState", 0) > polls; }, 10));
    EXPECT_EQ(device->lastUpdateCount(), static_cast<std::uint32_t>(count));
}

TEST_F(EvernoteNoteStoreTest, SyncsANoteBetweenTwoDevicesKeepingOtherClientsData) {
    auto deviceA = started("A");
    auto deviceB = started("B");
    std::uint32_t before = deviceA->lastUpdateCount();
    VDNoteDescriptor created = create(*deviceA, "first & <last>\n\nline three");
    EXPECT_EQ(deviceA->lastUpdateCount(), before + 3);
    edam::Note onService = serviceNote(created.storeId);
    EXPECT_EQ(created.noteHash, hashForEDAMNote(onService));
    EXPECT_EQ(onService.tagNames, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(onService.resources.size(), 2u);

    fnd::Error error;
    auto listed = serviceList(*deviceB, std::nullopt, &error);
    ASSERT_TRUE(listed) << error.description();
    ASSERT_EQ(listed->count(created.storeId), 1u);
    EXPECT_EQ((*listed)[created.storeId].noteHash, created.noteHash);
    auto pulled = servicePull(*deviceB, created.storeId, {{"includeImage", true}, {"includeThumbnail", true}}, &error);
    ASSERT_TRUE(pulled) << error.description();
    EXPECT_EQ((*pulled)["annotation"].stringValue(), "first & <last>\n\nline three");
    EXPECT_EQ((*pulled)["tags"], fnd::Value(fnd::Array{"a", "b"}));
    EXPECT_EQ((*pulled)["info"], fnd::Value(fnd::Dictionary{{"k", "v"}}));
    EXPECT_DOUBLE_EQ((*pulled)["creationDate"].getDate()->secondsSinceReferenceDate, 5000.25);
    EXPECT_EQ((*pulled)["thumbnailTimestamp"].integerValue(), 6); // seal valid: the pushed timestamps
    EXPECT_EQ((*pulled)["imageData"], fnd::Value(fnd::Data{'p', 'n', 'g', ' ', 'b', 'y', 't', 'e', 's'}));
    EXPECT_EQ((*pulled)["thumbnailData"], fnd::Value(fnd::Data{'j', 'p', 'g', ' ', 'b', 'y', 't', 'e', 's'}));

    // Another client keeps application data and attributes of its own on the note; B's update keeps them, and
    // keeps the pictures it does not send.
    edam::Note edited = serviceNote(created.storeId);
    edam::LazyMap data;
    other_->getNoteApplicationData(data, token_, created.storeId);
    data.fullMap["other.app"] = "theirs";
    edited.attributes.__set_applicationData(data);
    edited.attributes.__set_author("someone else");
    edam::Note afterOther;
    other_->updateNote(afterOther, token_, edited);
    std::uint32_t beforeUpdate = deviceB->lastUpdateCount();
    VDNoteEntry changed = entry("second");
    changed["storeId"] = created.storeId;
    VDNoteDescriptor updated;
    ASSERT_TRUE(servicePush(*deviceB, changed, updatePlan(hashForEDAMNote(afterOther)), &updated, &error))
        << error.description();
    EXPECT_EQ(deviceB->lastUpdateCount(), beforeUpdate + 1);
    edam::Note afterB = serviceNote(created.storeId);
    EXPECT_EQ(updated.noteHash, hashForEDAMNote(afterB));
    EXPECT_EQ(afterB.attributes.author, "someone else");
    other_->getNoteApplicationData(data, token_, created.storeId);
    EXPECT_EQ(data.fullMap["other.app"], "theirs");
    ASSERT_EQ(afterB.resources.size(), 2u);
    EXPECT_EQ(afterB.resources[0].guid, onService.resources[0].guid);
    auto again = servicePull(*deviceA, created.storeId, {{"includeImage", true}}, &error);
    ASSERT_TRUE(again) << error.description();
    EXPECT_EQ((*again)["annotation"].stringValue(), "second");
    EXPECT_EQ((*again)["annotationTimestamp"].integerValue(), 1);

    // A's update on the version it last read is refused: the note changed since.
    fnd::Error stale;
    EXPECT_FALSE(servicePush(*deviceA, changed, updatePlan(created.noteHash), &updated, &stale));
    EXPECT_EQ(stale.code, VDErrorCodeConflict);
    EXPECT_EQ(serviceNote(created.storeId).updateSequenceNum, afterB.updateSequenceNum);
}

// A client that lets another client act inside an update (between its reads and its write) or inside a pull (between
// the note and its application data).
class InterleavingClient : public edam::NoteStoreClient {
public:
    explicit InterleavingClient(const std::shared_ptr<edam::NoteStoreClient>& base)
        : edam::NoteStoreClient(base->getInputProtocol(), base->getOutputProtocol()) {}
    // Runs `meanwhile_` once, after the update's reads and before its write.
    void updateNote(edam::Note& result, const std::string& token, const edam::Note& note) override {
        if (auto meanwhile = std::exchange(meanwhile_, nullptr)) {
            meanwhile();
        }
        edam::NoteStoreClient::updateNote(result, token, note);
    }
    // Runs `readMeanwhile_` once, before a read of application data (a pull's read after the note's).
    void getNoteApplicationData(edam::LazyMap& result, const std::string& token, const edam::Guid& guid) override {
        if (auto meanwhile = std::exchange(readMeanwhile_, nullptr)) {
            meanwhile();
        }
        edam::NoteStoreClient::getNoteApplicationData(result, token, guid);
    }
    std::function<void()> meanwhile_;
    std::function<void()> readMeanwhile_;
};

// A note another client removes (to the trash, or to another notebook) while an update of it is on its way stays
// removed: the update writes the note's content and data, not where the note lives.
TEST_F(EvernoteNoteStoreTest, AnUpdateDoesNotBringBackANoteRemovedWhileItWasOnItsWay) {
    auto client = std::make_shared<InterleavingClient>(en::makeNoteStoreClient(noteStoreUrl_, {.timeout = 10}));
    auto device = startedOver(client);
    ASSERT_TRUE(device);
    fnd::Error error;
    edam::Notebook elsewhere, request;
    request.__set_name("Elsewhere");
    other_->createNotebook(elsewhere, token_, request);

    const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> removals = {
        {"trashed", [&](const std::string& guid) { other_->deleteNote(token_, guid); }},
        {"moved",
         [&](const std::string& guid) {
             edam::Note note = serviceNote(guid);
             note.__set_notebookGuid(elsewhere.guid);
             edam::Note out;
             other_->updateNote(out, token_, note);
         }},
    };
    for (const auto& [name, remove] : removals) {
        VDNoteDescriptor created = create(*device, name);
        client->meanwhile_ = [&, guid = created.storeId] { remove(guid); };
        VDNoteEntry changed = entry("edited");
        changed["storeId"] = created.storeId;
        VDNoteDescriptor updated;
        EXPECT_TRUE(servicePush(*device, changed, updatePlan(created.noteHash), &updated, &error))
            << name << ": " << error.description();
        EXPECT_FALSE(client->meanwhile_) << name << ": the removal did not come between the read and the write";
        edam::Note onService = serviceNote(created.storeId);
        EXPECT_TRUE((onService.__isset.active && !onService.active) || onService.notebookGuid == elsewhere.guid)
            << name << ": the update brought the note back";
        auto pulled = servicePull(*device, created.storeId, {}, &error);
        ASSERT_TRUE(pulled) << name << ": " << error.description();
        EXPECT_TRUE((*pulled)["deleted"].boolValue()) << name;
    }
}

// An update that lands between a pull's read of the note and its read of the application data is not taken for an
// edit by another program (a body and a seal from two versions): the pull reads the note again, whole.
TEST_F(EvernoteNoteStoreTest, ANoteUpdatedWhileItIsPulledIsReadAgainWhole) {
    auto client = std::make_shared<InterleavingClient>(en::makeNoteStoreClient(noteStoreUrl_, {.timeout = 10}));
    auto device = startedOver(client);
    ASSERT_TRUE(device);
    fnd::Error error;
    auto writer = started("B");
    VDNoteDescriptor created = create(*device, "first");
    VDNoteEntry changed = entry("second");
    changed["storeId"] = created.storeId;
    changed["annotationTimestamp"] = 100;
    client->readMeanwhile_ = [&] {
        VDNoteDescriptor updated;
        fnd::Error updateError;
        EXPECT_TRUE(servicePush(*writer, changed, updatePlan(created.noteHash), &updated, &updateError))
            << updateError.description();
    };
    auto pulled = servicePull(*device, created.storeId, {}, &error);
    ASSERT_TRUE(pulled) << error.description();
    EXPECT_FALSE(client->readMeanwhile_) << "the update did not come inside the pull";
    EXPECT_EQ((*pulled)["annotation"].stringValue(), "second");
    EXPECT_EQ((*pulled)["annotationTimestamp"].integerValue(), 100); // the writer's, not made up from the date
    EXPECT_EQ((*pulled)["tagsTimestamp"].integerValue(), 4);
}

// Metadata longer than the service takes in one application data value (a large info) goes through whole, on create
// and on update.
TEST_F(EvernoteNoteStoreTest, MetadataLongerThanOneServiceValueSyncsWhole) {
    auto deviceA = started("A");
    auto deviceB = started("B");
    fnd::Dictionary info;
    for (int i = 0; i < 200; ++i) {
        info["key" + std::to_string(i)] = "value of some length " + std::to_string(i * 7919);
    }
    VDNoteEntry large = entry("large");
    large["info"] = info;
    VDNoteDescriptor created;
    fnd::Error error;
    ASSERT_TRUE(servicePush(*deviceA, withFiles(*deviceA, large, "png", "jpg"), createPlan(), &created, &error))
        << error.description();
    edam::LazyMap data;
    other_->getNoteApplicationData(data, token_, created.storeId);
    EXPECT_GT(data.fullMap.size(), 1u); // it did not fit in one value
    auto pulled = servicePull(*deviceB, created.storeId, {}, &error);
    ASSERT_TRUE(pulled) << error.description();
    EXPECT_EQ((*pulled)["info"], fnd::Value(info));
    EXPECT_EQ((*pulled)["thumbnailTimestamp"].integerValue(), 6); // the seal held

    // Shrunk again by an update: the continuations go.
    VDNoteEntry small = entry("small");
    small["storeId"] = created.storeId;
    VDNoteDescriptor updated;
    ASSERT_TRUE(servicePush(*deviceB, small, updatePlan(created.noteHash), &updated, &error)) << error.description();
    other_->getNoteApplicationData(data, token_, created.storeId);
    EXPECT_EQ(data.fullMap.size(), 1u);
    pulled = servicePull(*deviceA, created.storeId, {}, &error);
    ASSERT_TRUE(pulled) << error.description();
    EXPECT_EQ((*pulled)["info"], fnd::Value(fnd::Dictionary{{"k", "v"}}));
}

TEST_F(EvernoteNoteStoreTest, NotesChangedByOtherClientsReadAsDeletedOrWithServiceTimes) {
    auto device = started("A");
    VDNoteDescriptor trashed = create(*device, "trashed");
    VDNoteDescriptor moved = create(*device, "moved");
    VDNoteDescriptor edited = create(*device, "edited");
    other_->deleteNote(token_, trashed.storeId);
    edam::Notebook elsewhere, request;
    request.__set_name("Elsewhere");
    other_->createNotebook(elsewhere, token_, request);
    edam::Note note = serviceNote(moved.storeId);
    note.__set_notebookGuid(elsewhere.guid);
    edam::Note out;
    other_->updateNote(out, token_, note);
    note = serviceNote(edited.storeId);
    note.__set_content(noteENMLForAnnotation(std::string("changed elsewhere"), std::nullopt, std::nullopt));
    other_->updateNote(out, token_, note);

    fnd::Error error;
    for (const auto& gone : {trashed.storeId, moved.storeId, std::string("00000000-0000-0000-0000-000000000000")}) {
        auto pulled = servicePull(*device, gone, {}, &error);
        ASSERT_TRUE(pulled) << gone << ": " << error.description();
        EXPECT_TRUE((*pulled)["deleted"].boolValue()) << gone;
    }
    auto pulled = servicePull(*device, edited.storeId, {}, &error);
    ASSERT_TRUE(pulled) << error.description();
    EXPECT_EQ((*pulled)["annotation"].stringValue(), "changed elsewhere");
    std::int64_t serviceTime = timestampFromEDAMTimestamp(out.updated);
    for (const auto& key : vd_formats::timestampKeys()) {
        EXPECT_EQ((*pulled)[key].integerValue(), serviceTime) << key; // broken seal
    }
    // Metadata another client garbled (not base32, or no dictionary) reads as a broken seal, the note itself intact.
    for (const std::string& garbage :
         {std::string("!!not base32!!"), *vd_formats::stringFromPropertyList(fnd::Value("text"))}) {
        VDNoteDescriptor garbled = create(*device, "garbled");
        note = serviceNote(garbled.storeId);
        edam::LazyMap data;
        data.__set_fullMap({{"meta", garbage}});
        note.attributes.__set_applicationData(data);
        other_->updateNote(out, token_, note);
        auto read = servicePull(*device, garbled.storeId, {}, &error);
        ASSERT_TRUE(read) << error.description();
        EXPECT_EQ((*read)["annotation"].stringValue(), "garbled");
        EXPECT_EQ((*read)["tagsTimestamp"].integerValue(), timestampFromEDAMTimestamp(out.updated)) << garbage;
    }

    // Its pictures are gone from the body but not from the note: a picture that cannot be had fails the pull.
    edam::Note bare = serviceNote(edited.storeId);
    bare.__set_resources({});
    other_->updateNote(out, token_, bare);
    EXPECT_FALSE(servicePull(*device, edited.storeId, {{"includeThumbnail", true}}, &error));
    EXPECT_EQ(error.code, VDErrorCodeResourceUnreadable);

    // Deleting a note the service no longer has is done, and not counted as a change of ours.
    emulator_.control("evernote/expungeNote", {{"guid", trashed.storeId}});
    std::uint32_t count = device->lastUpdateCount();
    VDNoteEntry gone{{"storeId", trashed.storeId}};
    VDNoteDescriptor deleted;
    EXPECT_TRUE(servicePush(*device, gone, {.remove = true}, &deleted, &error)) << error.description();
    EXPECT_EQ(device->lastUpdateCount(), count);
    gone["storeId"] = std::string("../x");
    EXPECT_TRUE(servicePush(*device, gone, {.remove = true}, &deleted, &error)) << error.description();
}

// The store's own pushes move its update count on, so that no listing follows them: the statistics (what the
// settings count in the store's row) follow the creations, updates and removals themselves, and the engine saves
// them after each push.
TEST_F(EvernoteNoteStoreTest, StatisticsFollowTheStoresOwnPushes) {
    auto device = started("A");
    ASSERT_TRUE(device);
    EXPECT_TRUE(VDNoteStoreTestAccess(device).statisticsFollowPushes());
    fnd::Error error;
    // Before the first listing nothing is known, and a push counts nothing it could not add to.
    VDNoteDescriptor early = create(*device, "early");
    EXPECT_TRUE(device->serviceStatistics().empty());
    ASSERT_TRUE(serviceList(*device, std::nullopt, &error)) << error.description();
    EXPECT_EQ(device->serviceStatistics()["noteCount"].integerValue(), 1);

    VDNoteDescriptor created = create(*device, "moved in");
    auto statistics = device->serviceStatistics();
    EXPECT_EQ(statistics["noteCount"].integerValue(), 2);
    EXPECT_EQ(statistics["totalSize"].integerValue(), 2 * (9 + 51200));

    VDNoteEntry changed = withFiles(*device, entry("bigger"), std::string(1000, 'p'), "jpg");
    changed["storeId"] = created.storeId;
    VDNotePushPlan plan = updatePlan(created.noteHash);
    plan.includeImage = true;
    VDNoteDescriptor updated;
    ASSERT_TRUE(servicePush(*device, changed, plan, &updated, &error)) << error.description();
    statistics = device->serviceStatistics();
    EXPECT_EQ(statistics["noteCount"].integerValue(), 2);
    EXPECT_EQ(statistics["totalSize"].integerValue(), (9 + 51200) + (1000 + 51200));

    for (const auto& gone : {early.storeId, created.storeId}) {
        VDNoteDescriptor removed;
        ASSERT_TRUE(servicePush(*device, {{"storeId", gone}}, {.remove = true}, &removed, &error))
            << error.description();
    }
    EXPECT_TRUE(device->serviceStatistics().empty());
    // The next listing counts as the service does.
    create(*device, "again");
    ASSERT_TRUE(serviceList(*device, std::nullopt, &error)) << error.description();
    EXPECT_EQ(device->serviceStatistics()["noteCount"].integerValue(), 1);
}

TEST_F(EvernoteNoteStoreTest, ListsInPagesOfAHundredWithStatistics) {
    auto device = started("A");
    fnd::Error error;
    auto empty = serviceList(*device, std::nullopt, &error);
    ASSERT_TRUE(empty) << error.description();
    EXPECT_TRUE(device->serviceStatistics().empty());

    auto add = [&](int count, std::vector<std::string> bodies) {
        for (int i = 0; i < count; ++i) {
            edam::Note note, created;
            note.__set_title("n");
            note.__set_notebookGuid(device->notebook()->guid);
            note.__set_content(noteENMLForAnnotation(std::nullopt, std::nullopt, std::nullopt));
            std::vector<edam::Resource> resources;
            for (const auto& body : bodies) {
                resources.push_back(resourceFromData(fnd::Data(body.begin(), body.end()), kImageMime, nullptr));
            }
            note.__set_resources(resources);
            other_->createNote(created, token_, note);
        }
    };
    add(1, {std::string(100000, 'a'), "b"});
    add(1, {});
    add(1, {std::string(20000, 'c')});
    auto three = serviceList(*device, std::nullopt, &error);
    ASSERT_TRUE(three) << error.description();
    EXPECT_EQ(three->size(), 3u);
    auto statistics = device->serviceStatistics();
    EXPECT_EQ(statistics["noteCount"].integerValue(), 3);
    EXPECT_EQ(statistics["totalSize"].integerValue(), 273600);

    // A listing for one note (the store's usual pull once started) counts every note of the notebook: one more
    // was made meanwhile.
    add(1, {});
    auto some = serviceList(*device, fnd::Dictionary{{"storeIds", fnd::Array{three->begin()->first}}}, &error);
    ASSERT_TRUE(some);
    EXPECT_EQ(some->size(), 1u);
    EXPECT_EQ(device->serviceStatistics()["noteCount"].integerValue(), 4);
    three = serviceList(*device, std::nullopt, &error);
    ASSERT_TRUE(three) << error.description();

    struct Case {
        int total;
        std::vector<int> offsets;
    } cases[] = {{200, {0, 100}}, {250, {0, 100, 200}}};
    for (const auto& c : cases) {
        add(c.total - static_cast<int>(three->size()), {});
        three = serviceList(*device, std::nullopt, &error);
        ASSERT_TRUE(three) << error.description();
        EXPECT_EQ(three->size(), static_cast<std::size_t>(c.total));
        auto offsets = stats()["offsets"].get<std::vector<int>>();
        std::vector<int> last(offsets.end() - static_cast<long>(c.offsets.size()), offsets.end());
        EXPECT_EQ(last, c.offsets) << c.total;
    }

    // A page that brings no notes before the end fails the listing instead of asking for ever.
    emulator_.control("evernote/emptyPages", {{"on", true}});
    EXPECT_FALSE(serviceList(*device, std::nullopt, &error));
    EXPECT_EQ(error.code, VDErrorCodeListingFailed);
}

TEST_F(EvernoteNoteStoreTest, ServiceRefusalsBecomeTheStoresErrors) {
    auto device = started("A");
    struct Case {
        const char* name;
        nlohmann::json fail;
        std::string domain;
        std::int64_t code;
    } cases[] = {
        {"quota", {{"kind", "user"}, {"code", 7}, {"parameter", "Accounting.uploadLimit"}}, VDErrorDomain, 522},
        {"permission", {{"kind", "user"}, {"code", 3}, {"parameter", "Note"}}, VDErrorDomain, 521},
        {"long rate limit", {{"kind", "system"}, {"code", 19}, {"rateLimitDuration", 31}}, VDErrorDomain, 551},
        {"other", {{"kind", "user"}, {"code", 5}, {"parameter", "Note.title"}}, en::kEvernoteErrorDomain, 5},
    };
    for (const auto& c : cases) {
        auto fail = c.fail;
        fail["method"] = "createNote";
        emulator_.control("evernote/fail", fail);
        fnd::Error error;
        VDNoteDescriptor descriptor;
        EXPECT_FALSE(servicePush(*device, withFiles(*device, entry("x"), "p", "j"), createPlan(), &descriptor, &error))
            << c.name;
        EXPECT_EQ(error.domain, c.domain) << c.name;
        EXPECT_EQ(error.code, c.code) << c.name;
    }
    // A create without both pictures fails before any call.
    fnd::Error error;
    EXPECT_FALSE(servicePush(*device, withFiles(*device, entry("x"), "p", "j"), {.create = true, .includeImage = true},
                             nullptr, &error));
    EXPECT_THROW((void)servicePush(*device, entry("x"), {}, nullptr, &error), fnd::Exception);
    EXPECT_THROW((void)servicePull(*device, "", {}, &error), fnd::Exception);
}

TEST_F(EvernoteNoteStoreTest, ShortRateLimitsPauseAndRetryAtMostThreeTimesLongOnesFailWithTheTime) {
    auto device = started("A");
    auto clock = std::make_shared<fnd::ManualClock>(fnd::Date::fromUnixTime(1700000000));
    fnd::Clock::setShared(clock);
    auto listingCalls = [&] { return stats()["calls"].value("findNotesMetadata", 0); };
    auto list = [&] {
        return std::async(std::launch::async, [&] {
            fnd::Error error;
            bool ok = serviceList(*device, std::nullopt, &error).has_value();
            return std::make_pair(ok, error);
        });
    };
    auto rateLimit = [&](int seconds, int count) {
        emulator_.control("evernote/fail", {{"method", "findNotesMetadata"},
                                            {"kind", "system"},
                                            {"code", 19},
                                            {"count", count},
                                            {"rateLimitDuration", seconds}});
    };
    // 30 s: the call sleeps 31 s on the clock, then runs again.
    rateLimit(30, 1);
    int calls = listingCalls();
    auto pending = list();
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return listingCalls() == calls + 1; }, 10));
    ASSERT_TRUE(fnd::waitForClockWait(clock->now() + 31, 10)) << "the call pauses 31 s on the clock";
    clock->advance(30);
    // The case itself: a second short of the pause, the call is still waiting.
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    clock->advance(1);
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(pending.get().first);
    EXPECT_EQ(listingCalls(), calls + 2);

    // A service that keeps asking for short pauses gets three; the fourth refusal fails the call.
    rateLimit(0, 4);
    calls = listingCalls();
    pending = list();
    for (int pause = 0; pause < 3; ++pause) {
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return listingCalls() == calls + pause + 1; }, 10)) << pause;
        ASSERT_TRUE(fnd::waitForClockWait(clock->now() + 1, 10)) << "pause " << pause << " of 1 s on the clock";
        clock->advance(1);
    }
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto [ok, error] = pending.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error.code, kRateLimitedErrorCode);

    // 31 s: fails at once, naming the local time 31 s later as hour and minute without leading zeros.
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 0;
    tm.tm_mday = 2;
    tm.tm_hour = 9;
    tm.tm_min = 4;
    tm.tm_sec = 40;
    tm.tm_isdst = -1;
    clock->setDate(fnd::Date::fromUnixTime(static_cast<double>(std::mktime(&tm))));
    emulator_.control(
        "evernote/fail",
        {{"method", "findNotesMetadata"}, {"count", 99}, {"kind", "system"}, {"code", 19}, {"rateLimitDuration", 31}});
    fnd::Error longPause;
    EXPECT_FALSE(serviceList(*device, std::nullopt, &longPause));
    EXPECT_EQ(longPause.code, kRateLimitedErrorCode);
    EXPECT_EQ(longPause.localizedDescription(), "Rate Limit Reached. Try again after 9:5");
}

TEST_F(EvernoteNoteStoreTest, AnExpiredTokenPostsTheRevocationNoticeOncePerFailingCall) {
    // The poll of the start is over before the token goes: only the calls below fail.
    auto device = startedAndPolled("A");
    int notices = 0;
    auto center = std::make_shared<fnd::NotificationCenter>();
    device->setNotificationCenter(center);
    auto token = center->addObserver(VDNoteStoreRevokeNotification, nullptr, nullptr,
                                     [&](const fnd::Notification&) { ++notices; });
    emulator_.control("evernote/revokeTokens");
    fnd::Error error;
    EXPECT_FALSE(serviceList(*device, std::nullopt, &error));
    EXPECT_TRUE(en::isAccessRevokedError(error));
    EXPECT_FALSE(servicePull(*device, "00000000-0000-0000-0000-000000000000", {}, &error));
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return notices >= 2; }, 5));
    fnd::MainLoop::runUntil([] { return false; }, 0.2);
    EXPECT_EQ(notices, 2);
}

// Only the service's statement that the token has ended revokes the account; every other failure is passing, carries
// the wait the service named, and leaves the account linked.
TEST_F(EvernoteNoteStoreTest, OnlyTheEndOfTheTokenRevokesOtherFailuresPassWithTheServicesWait) {
    auto device = startedAndPolled("A");
    int notices = 0;
    auto center = std::make_shared<fnd::NotificationCenter>();
    device->setNotificationCenter(center);
    auto observer = center->addObserver(VDNoteStoreRevokeNotification, nullptr, nullptr,
                                        [&](const fnd::Notification&) { ++notices; });
    auto fail = [&](nlohmann::json arguments) {
        arguments["method"] = "findNotesMetadata";
        return [this, arguments] { emulator_.control("evernote/fail", arguments); };
    };
    struct Case {
        const char* name;
        std::function<void()> inject;
        bool revoked;
        std::optional<double> retryAfter;
    } cases[] = {
        {"token past its expiry", fail({{"kind", "user"}, {"code", 9}, {"parameter", "authenticationToken"}}), true,
         std::nullopt},
        {"token the service does not accept",
         fail({{"kind", "user"}, {"code", 8}, {"parameter", "authenticationToken"}}), true, std::nullopt},
        {"malformed token", fail({{"kind", "user"}, {"code", 2}, {"parameter", "authenticationToken"}}), false,
         std::nullopt},
        {"permission", fail({{"kind", "user"}, {"code", 3}, {"parameter", "authenticationToken"}}), false,
         std::nullopt},
        {"shard down", fail({{"kind", "system"}, {"code", 12}}), false, std::nullopt},
        {"an hour's rate limit", fail({{"kind", "system"}, {"code", 19}, {"rateLimitDuration", 3600}}), false, 3600.0},
        {"connection reset on every try",
         [this] {
             emulator_.control("evernote/resetConnections", {{"method", "findNotesMetadata"}, {"count", 3}});
         },
         false, std::nullopt},
        {"gateway naming a wait",
         [this] {
             emulator_.control("faults", {{"path", "/notestore"}, {"status", 503}, {"retryAfter", 20}});
         },
         false, 20.0},
    };
    for (const auto& c : cases) {
        c.inject();
        const int noticesBefore = notices;
        fnd::Error error;
        EXPECT_FALSE(serviceList(*device, std::nullopt, &error)) << c.name;
        EXPECT_EQ(error.userInfo[VDErrorAccountRevokedKey].boolValue(), c.revoked) << c.name;
        const fnd::Value& wait = error.userInfo[VDErrorRetryAfterKey];
        EXPECT_EQ(wait.isNumber() ? std::optional(wait.doubleValue()) : std::nullopt, c.retryAfter) << c.name;
        // The notice is posted on the main queue before the call returns: a block queued after it runs after it.
        bool drained = false;
        fnd::DispatchQueue::main()->async([&] { drained = true; });
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return drained; }, 5));
        EXPECT_EQ(notices - noticesBefore, c.revoked ? 1 : 0) << c.name;
        emulator_.control("reset");
        emulator_.control("evernote/clearFailures");
    }

    // A change cut by a reset is not sent again by the store, and nothing reached the service.
    emulator_.control("evernote/resetConnections", {{"method", "createNote"}, {"count", 1}});
    const int notesBefore = stats()["notes"].get<int>();
    fnd::Error error;
    VDNoteDescriptor descriptor;
    EXPECT_FALSE(servicePush(*device, withFiles(*device, entry("x"), "p", "j"), createPlan(), &descriptor, &error));
    EXPECT_EQ(error.code, en::kEvernoteTransportErrorCode);
    EXPECT_FALSE(error.userInfo[VDErrorAccountRevokedKey].boolValue());
    EXPECT_EQ(stats()["notes"].get<int>(), notesBefore);
    EXPECT_EQ(stats()["calls"].value("createNote", 0), 0);
    // The next try goes through.
    EXPECT_TRUE(servicePush(*device, withFiles(*device, entry("x"), "p", "j"), createPlan(), &descriptor, &error))
        << error.description();
}

// A poll refused with a wait is not sent again before the wait is over; the one after it catches up.
TEST_F(EvernoteNoteStoreTest, APollRefusedWithAWaitIsNotSentAgainBeforeTheWaitIsOver) {
    auto device = startedAndPolled("A");
    auto clock = std::make_shared<fnd::ManualClock>(fnd::Date::fromUnixTime(1700000000));
    fnd::Clock::setShared(clock);
    auto polls = [&] { return stats()["calls"].value("getSyncState", 0); };
    emulator_.control("evernote/fail",
                      {{"method", "getSyncState"}, {"kind", "system"}, {"code", 19}, {"rateLimitDuration", 120}});
    int before = polls();
    device->pollServerForChange();
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return !device->isPolling() && polls() == before + 1; }, 10));

    // Another client changes the account meanwhile; no poll goes out until the pause is over.
    edam::Notebook request, created;
    request.__set_name("Elsewhere");
    other_->createNotebook(created, token_, request);
    clock->advance(119);
    device->pollServerForChange();
    EXPECT_FALSE(device->isPolling());
    EXPECT_EQ(polls(), before + 1);
    clock->advance(2);
    device->pollServerForChange();
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return !device->isPolling() && polls() == before + 2; }, 10));
    EXPECT_EQ(device->lastUpdateCount(), static_cast<std::uint32_t>(updateCount()));
}

} // namespace
