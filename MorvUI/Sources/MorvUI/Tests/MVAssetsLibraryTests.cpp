/*
 * Tests the loading, filtering and sorting of asset groups, the footer text that counts them, and
 * how a selection survives a change of the library. Most cases run on an in-memory library with
 * three photos, one video and four albums, whose small numbers make the expected counts easy to
 * trace. Groups are fetched through MVAssetsLibrary, either directly by kind or through
 * mv_loadAssetsGroups, which waits for them up to a limit and reports a timeout or a cancellation.
 * Warnings and change notices are collected through callbacks that may run on another thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ImagePickerTestSupport.h"
#include "MorvUI/MVAssetsLibrary.h"
#include "MorvUI/MVImagePickerGridSupport.h"
#include "Photos/MemoryLibrary.h"

using namespace std::chrono_literals;
using photos::MediaType;
using pickertest::ids;
using pickertest::storedAsset;
using pickertest::StuckAlbumsLibrary;

namespace {

// The title also serves as the identifier, so two albums with the same title would share one
// identifier.
void setAlbum(photos::MemoryLibrary& library, const std::string& title, std::vector<std::string> members) {
    photos::AssetCollection album;
    album.localIdentifier = title;
    album.localizedTitle = title;
    library.setAlbum(album, std::move(members));
}

// Three photos and a video; albums reported in the order b, A, c, and one holding only the video.
std::shared_ptr<photos::MemoryLibrary> makeLibrary() {
    auto library = photos::MemoryLibrary::create();
    // The last argument is the date that orders the camera roll. The steps of 10 leave room for a
    // later test to insert a picture at 25.
    library->addAssets({storedAsset("p1", MediaType::Image, 10), storedAsset("p2", MediaType::Image, 20),
                        storedAsset("p3", MediaType::Image, 30), storedAsset("v1", MediaType::Video, 40)});
    setAlbum(*library, "b", {"p1"});
    setAlbum(*library, "A", {"p2"});
    setAlbum(*library, "c", {"p3", "v1"});
    setAlbum(*library, "movies", {"v1"});
    return library;
}

std::vector<std::string> names(const std::vector<MVAssetsGroupRef>& groups) {
    std::vector<std::string> out;
    for (const auto& group : groups) {
        out.push_back(group->name());
    }
    return out;
}

} // namespace

TEST(MVAssetsLibrary, GroupsPerKindFilterAndOrder) {
    auto library = makeLibrary();
    MVAssetsLibrary assetsLibrary(library);
    EXPECT_TRUE(assetsLibrary.groupsOfType(MVAssetsGroupType::PhotoStream).empty());
    EXPECT_TRUE(assetsLibrary.groupsOfType(MVAssetsGroupType::Event).empty());
    EXPECT_EQ(assetsLibrary.groupsOfType(MVAssetsGroupType::Album).size(), 4u);

    const auto all = mv_loadAssetsGroups(assetsLibrary, kMVAssetsFilterAll);
    // Five groups are the camera roll plus the four albums; the two empty kinds asked for above
    // add none.
    ASSERT_EQ(all.groups.size(), 5u);
    EXPECT_FALSE(all.timedOut);
    // The camera roll first, then the albums by name with case ignored.
    const auto& roll = all.groups.front();
    EXPECT_EQ(roll->type(), MVAssetsGroupType::SavedPhotos);
    EXPECT_EQ(names(all.groups), (std::vector<std::string>{roll->name(), "A", "b", "c", "movies"}));
    EXPECT_EQ(roll->numberOfAssets(), 4u);
    EXPECT_EQ(ids(roll->assets()), (std::vector<std::string>{"p1", "p2", "p3", "v1"}));
    // The poster is the last asset in the group's order, here the video dated 40.
    EXPECT_EQ(roll->posterAsset()->identifier(), "v1");

    // Photos only: the videos-only album is not listed, and the groups count under the filter.
    const auto photosOnly = mv_loadAssetsGroups(assetsLibrary, kMVAssetsFilterPhotos);
    // Four groups are the camera roll, "A", "b" and "c". Album "c" stays because it holds p3
    // besides the video.
    EXPECT_EQ(names(photosOnly.groups).size(), 4u);
    EXPECT_EQ(names(photosOnly.groups).back(), "c");
    EXPECT_EQ(photosOnly.groups.front()->numberOfAssets(), 3u);
    // The poster obeys the filter too: with v1 left out, the last asset is p3.
    EXPECT_EQ(photosOnly.groups.front()->posterAsset()->identifier(), "p3");

    const auto videosOnly = mv_loadAssetsGroups(assetsLibrary, kMVAssetsFilterVideos);
    EXPECT_EQ(names(videosOnly.groups), (std::vector<std::string>{roll->name(), "c", "movies"}));

    // A value outside 0...2 sets no filter: the group keeps the one it had.
    auto group = all.groups.back();
    // The last group is "movies", which holds just v1, so the photo filter leaves it with 0
    // assets. Had 7 been taken as "no filter", the count would be 1.
    group->setAssetsFilter(kMVAssetsFilterPhotos);
    group->setAssetsFilter(7);
    EXPECT_EQ(group->numberOfAssets(), 0u);
    // A group with nothing left under its filter has a null poster, so callers must check before
    // using it.
    EXPECT_EQ(group->posterAsset(), nullptr);
}

TEST(MVAssetsLibrary, WithoutCameraRollTheReportedOrderStays) {
    auto library = makeLibrary();
    std::vector<MVAssetsGroupRef> groups;
    // These groups are built by hand, with no camera roll among them. Sorting by name would give
    // "A", "b", "c", so the unchanged order shows that the sort does nothing here.
    for (const char* name : {"b", "A", "c"}) {
        photos::AssetCollection album;
        album.localizedTitle = name;
        groups.push_back(std::make_shared<MVAssetsGroup>(library, album, MVAssetsGroupType::Album));
    }
    mv_sortAssetsGroups(groups);
    EXPECT_EQ(names(groups), (std::vector<std::string>{"b", "A", "c"}));
}

TEST(MVAssetsLibrary, LoadingStopsWaitingAtTheLimitAndWarns) {
    auto library = makeLibrary();
    std::vector<std::string> warnings;
    std::mutex mutex;
    // The handler may be called from another thread, hence the lock. It writes to locals of this
    // test, so it is removed below before they go out of scope and before an assertion can end the
    // test early.
    photos::setWarningHandler([&](const std::string& message) {
        std::lock_guard lock(mutex);
        warnings.push_back(message);
    });
    StuckAlbumsLibrary stuck(library);
    const auto started = std::chrono::steady_clock::now();
    const auto load = mv_loadAssetsGroups(stuck, kMVAssetsFilterAll, 100ms);
    // The limit is 100 ms; the bound of 5 seconds is wide so that a slow machine does not fail the
    // test, while a load that keeps waiting does.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    photos::setWarningHandler(nullptr);
    EXPECT_TRUE(load.timedOut);
    ASSERT_EQ(load.groups.size(), 1u); // the camera roll arrived before the limit
    EXPECT_EQ(load.groups.front()->type(), MVAssetsGroupType::SavedPhotos);
    ASSERT_EQ(warnings.size(), 1u);
    // The warning tells how many groups had arrived, here just the camera roll.
    EXPECT_NE(warnings[0].find("the 1 that arrived"), std::string::npos) << warnings[0];

    // A load cancelled meanwhile changes nothing.
    const auto cancelled = mv_loadAssetsGroups(stuck, kMVAssetsFilterAll, 10ms, [] { return true; });
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_TRUE(cancelled.groups.empty());
}

TEST(MVAssetsLibrary, FooterTextsPerFilter) {
    const auto key = [](const std::string& k) { return "<" + k + ">"; };
    const auto count = [](unsigned long n) { return std::to_string(n); };
    struct Case {
        int filter;
        unsigned long photos, videos;
        const char* text;
    };
    // The plural key is used from 2 upwards, so 0 takes the singular, as in "0
    // <imagepicker_photo>". The empty text depends on the filtered kinds alone: filter 2 with 3
    // photos and 0 videos gives it. An unknown filter such as 9 counts both kinds.
    const Case cases[] = {
        {0, 3, 1, "3 <imagepicker_photos>, 1 <imagepicker_video>"},
        {1, 3, 1, "3 <imagepicker_photos>"},
        {2, 3, 1, "1 <imagepicker_video>"},
        {0, 0, 2, "0 <imagepicker_photo>, 2 <imagepicker_videos>"},
        {0, 0, 0, "<imagepicker_nophoto>"},
        {2, 3, 0, "<imagepicker_nophoto>"},
        {9, 1, 1, "1 <imagepicker_photo>, 1 <imagepicker_video>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mv_imagePickerFooterText(mv_assetsFilterMediaTypes(c.filter), c.photos, c.videos, key, count), c.text)
            << c.filter << " " << c.photos << " " << c.videos;
    }
}

TEST(MVAssetsLibrary, SelectionFollowsAssetsAcrossAReload) {
    auto library = makeLibrary();
    MVAssetsLibrary assetsLibrary(library);
    // Atomic because the observer runs on the library's queue while the test reads it. It is
    // declared before the token and so outlives it.
    std::atomic<int> changes{0};
    auto token = assetsLibrary.registerChangeObserver([&] { ++changes; });

    auto roll = assetsLibrary.groupsOfType(MVAssetsGroupType::SavedPhotos).front();
    const auto before = roll->assets();
    const std::vector<photos::PhotoAssetRef> selected = {before[0], before[2], before[3]}; // p1, p3, v1

    // A picture dated between p2 and p3 arrives, p1 goes.
    library->addAsset(storedAsset("p0", MediaType::Image, 25));
    library->removeAssets({"p1"});
    const auto after = roll->assets();
    EXPECT_EQ(ids(after), (std::vector<std::string>{"p2", "p0", "p3", "v1"}));
    // The selection is matched by asset and not by old position: p1 is gone and drops out, p3 is
    // now at 2 and v1 at 3. Reusing the old index 0 would have selected p2.
    EXPECT_EQ(mv_reselectAssets(selected, after), (std::vector<std::size_t>{2, 3}));

    // Observers hear of changes on the library's queue.
    library->queue()->sync([] {});
    EXPECT_GE(changes.load(), 1);
}
