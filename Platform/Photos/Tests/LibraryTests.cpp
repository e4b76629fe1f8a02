#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "Graphics/ImageIO.h"
#include "Photos/FolderLibrary.h"
#include "Photos/ImageManager.h"
#include "Photos/MemoryLibrary.h"

using namespace photos;
namespace fs = std::filesystem;

namespace {

MemoryLibrary::StoredAsset stored(const std::string& id, MediaType type, double date, int w = 40, int h = 30) {
    MemoryLibrary::StoredAsset s;
    s.asset.localIdentifier = id;
    s.asset.mediaType = type;
    s.asset.pixelWidth = w;
    s.asset.pixelHeight = h;
    s.asset.creationDate = fnd::Date{date};
    return s;
}

std::vector<std::string> ids(const AssetFetchResultRef& result) {
    std::vector<std::string> out;
    for (const auto& asset : result->objects()) {
        out.push_back(asset->localIdentifier);
    }
    return out;
}

std::vector<std::string> titles(const CollectionFetchResultRef& result) {
    std::vector<std::string> out;
    for (const auto& collection : result->objects()) {
        out.push_back(collection->localizedTitle);
    }
    return out;
}

// Waits for one change on the library's queue and hands it back.
std::optional<LibraryChange> nextChange(Library& library, const std::function<void()>& make) {
    std::mutex mutex;
    std::optional<LibraryChange> change;
    auto token = library.registerChangeObserver([&](const LibraryChange& c) {
        std::lock_guard lock(mutex);
        change = c;
    });
    make();
    fnd::MainLoop::runUntil(
        [&] {
            std::lock_guard lock(mutex);
            return change.has_value();
        },
        10);
    std::lock_guard lock(mutex);
    return change;
}

} // namespace

TEST(PhotosLibrary, SmartAlbumsAndFetchOptions) {
    auto library = MemoryLibrary::create();
    auto pano = stored("pano", MediaType::Image, 5, 400, 200);
    auto fav = stored("fav", MediaType::Image, 3);
    fav.asset.favorite = true;
    auto hidden = stored("hidden", MediaType::Image, 1);
    hidden.asset.hidden = true;
    library->addAssets({stored("b-video", MediaType::Video, 2), pano, fav, hidden,
                        stored("unknown", MediaType::Unknown, 4), stored("song", MediaType::Audio, 6),
                        stored("narrow", MediaType::Image, 7, 399, 200)});

    EXPECT_EQ(ids(library->fetchAssets()),
              (std::vector<std::string>{"b-video", "fav", "unknown", "pano", "song", "narrow"}));
    FetchOptions newestFirst;
    newestFirst.sortDescriptors = {{"creationDate", false}};
    newestFirst.mediaTypes = std::vector{MediaType::Image, MediaType::Video};
    EXPECT_EQ(ids(library->fetchAssets(newestFirst)), (std::vector<std::string>{"narrow", "pano", "fav", "b-video"}));

    struct Case {
        int subtype;
        std::vector<std::string> members;
    };
    const Case cases[] = {{kAssetCollectionSubtypeSmartAlbumVideos, {"b-video"}},
                          {kAssetCollectionSubtypeSmartAlbumFavorites, {"fav"}},
                          {kAssetCollectionSubtypeSmartAlbumPanoramas, {"pano"}},
                          {kAssetCollectionSubtypeSmartAlbumAllHidden, {"hidden"}},
                          {204, {}}};
    for (const auto& c : cases) {
        auto collections = library->fetchAssetCollections(AssetCollectionType::SmartAlbum, c.subtype);
        if (c.subtype == 204) {
            EXPECT_EQ(collections->count(), 0u);
            continue;
        }
        ASSERT_EQ(collections->count(), 1u) << c.subtype;
        EXPECT_EQ(ids(library->fetchAssetsInCollection(*collections->firstObject())), c.members) << c.subtype;
    }
    EXPECT_EQ(countOfAssetsWithMediaType(*library->fetchAssets(), MediaType::Image), 3u);
}

TEST(PhotosLibrary, UserAlbumsSortedByLocalisedTitleAndEmptyOnesLeftOut) {
    auto library = MemoryLibrary::create();
    library->addAssets({stored("1", MediaType::Image, 1), stored("2", MediaType::Video, 2)});
    library->setAlbum({"c", "c"}, {"1"});
    library->setAlbum({"A", "A"}, {"1", "2"});
    library->setAlbum({"empty", "Empty"}, {});
    library->setAlbum({"b", "b"}, {"2", "gone"});
    // Any type and subtype, for tests.
    library->setExtraCollection({"moment", "Moment", AssetCollectionType::Moment, 100, 1}, {"2"});

    FetchOptions options;
    options.sortDescriptors = {{"localizedTitle", true}};
    EXPECT_EQ(titles(library->fetchAssetCollections(AssetCollectionType::Album, kAssetCollectionSubtypeAny, options)),
              (std::vector<std::string>{"A", "b", "c", "Empty"}));
    options.onlyNonEmptyCollections = true;
    const auto albums = library->fetchAssetCollections(AssetCollectionType::Album, kAssetCollectionSubtypeAny, options);
    EXPECT_EQ(titles(albums), (std::vector<std::string>{"A", "b", "c"}));
    EXPECT_EQ(ids(library->fetchAssetsInCollection(*albums->objectAtIndex(1))), (std::vector<std::string>{"2"}));
    auto moments = library->fetchAssetCollections(AssetCollectionType::Moment, 100);
    ASSERT_EQ(moments->count(), 1u);
    EXPECT_EQ(ids(library->fetchAssetsInCollection(*moments->firstObject())), (std::vector<std::string>{"2"}));
}

TEST(PhotosLibrary, ChangeDetailsOfAFetchResult) {
    auto library = MemoryLibrary::create();
    library->addAssets(
        {stored("a", MediaType::Image, 1), stored("b", MediaType::Image, 2), stored("c", MediaType::Image, 3)});
    const auto before = library->fetchAssets();

    auto change = nextChange(*library, [&] {
        auto changed = stored("b", MediaType::Image, 2);
        changed.color = gfx::Color::colorWithRed(1, 0, 0, 1);
        library->addAssets({stored("d", MediaType::Image, 0), changed});
        library->removeAssets({"a"});
    });
    ASSERT_TRUE(change);
    // The change already sees the library as it is after all three edits.
    auto details = change->changeDetailsForFetchResult(before);
    ASSERT_TRUE(details);
    EXPECT_EQ(ids(details->fetchResultAfterChanges), (std::vector<std::string>{"d", "b", "c"}));
    EXPECT_EQ(details->removedIndexes, (std::vector<std::size_t>{0}));
    EXPECT_EQ(details->insertedIndexes, (std::vector<std::size_t>{0}));
    EXPECT_TRUE(details->hasIncrementalChanges);
    EXPECT_FALSE(details->hasMoves());

    // A change that leaves the result as it was has no details; a reordering has moves.
    auto videos =
        library->fetchAssetCollections(AssetCollectionType::SmartAlbum, kAssetCollectionSubtypeSmartAlbumVideos);
    auto videoAssets = library->fetchAssetsInCollection(*videos->firstObject());
    change = nextChange(*library, [&] { library->addAsset(stored("e", MediaType::Image, 9)); });
    ASSERT_TRUE(change);
    EXPECT_FALSE(change->changeDetailsForFetchResult(videoAssets));
    const auto all = library->fetchAssets();
    change = nextChange(*library, [&] { library->addAsset(stored("d", MediaType::Image, 10)); });
    details = change->changeDetailsForFetchResult(all);
    ASSERT_TRUE(details);
    EXPECT_TRUE(details->hasMoves());
    EXPECT_EQ(details->changedIndexes, (std::vector<std::size_t>{3})); // b, c, e, d
}
