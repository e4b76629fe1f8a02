#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "Foundation/MainLoop.h"
#include "Graphics/ImageIO.h"
#include "Photos/FolderLibrary.h"

using namespace photos;
namespace fs = std::filesystem;

namespace {

fnd::Data pngData(std::size_t width, std::size_t height) {
    fnd::Data data;
    auto destination = gfx::ImageDestination::createWithData(&data, gfx::kUTTypePNG, 1);
    destination->addImage(gfx::makeRGBAImage(width, height, std::vector<std::uint8_t>(width * height * 4, 200)), {});
    EXPECT_TRUE(destination->finalize());
    return data;
}

void write(const fs::path& path, const fnd::Data& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

class FolderLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("vindel-folder-library-" + std::to_string(getpid()));
        fs::remove_all(folder);
        fs::remove(index());
        fs::create_directories(folder / "Trip");
        setWarningHandler([this](const std::string& message) {
            std::lock_guard lock(mutex);
            warnings.push_back(message);
        });
    }
    void TearDown() override {
        setWarningHandler(nullptr);
        fs::remove_all(folder);
        fs::remove(index());
    }
    std::vector<std::string> identifiers(const AssetFetchResultRef& result) {
        std::vector<std::string> out;
        for (const auto& asset : result->objects()) {
            out.push_back(asset->localIdentifier);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // The index lies beside the folder, never in the user's own caches.
    fs::path index() const { return folder.string() + "-index.sqlite"; }
    fs::path folder;
    std::mutex mutex;
    std::vector<std::string> warnings;
};

} // namespace

TEST_F(FolderLibraryTest, ListsPicturesAndAlbumsAndLeavesSpecialFilesAlone) {
    const auto png = pngData(60, 20);
    write(folder / "wide.png", png);
    write(folder / "notes.txt", {1, 2, 3});
    write(folder / "clip.MP4", {0, 0, 0, 0});
    fnd::Data truncated = pngData(16, 16);
    truncated.resize(truncated.size() / 2);
    write(folder / "cut.png", truncated);
    write(folder / "\xff\xfe.png", png);
    ASSERT_EQ(::mkfifo((folder / "pipe.jpg").c_str(), 0600), 0); // opening it would block
    fs::create_symlink(folder / "wide.png", folder / "link.png");
    fs::create_directory_symlink(folder / "Trip", folder / "Linked album");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (folder / "s.png").c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    write(folder / "Trip" / "a.png", pngData(10, 10));
    write(folder / "Trip" / "secret.png", png);
    write(folder / "Trip" / ".hidden", {'s', 'e', 'c', 'r', 'e', 't', '.', 'p', 'n', 'g', '\n'});

    auto library = FolderLibrary::create(folder, index());
    EXPECT_EQ(identifiers(library->fetchAssets()),
              (std::vector<std::string>{"Trip/a.png", "clip.MP4", "cut.png", "wide.png", "\xff\xfe.png"}));
    auto all = library->fetchAssets();
    const auto wide = all->objectAtIndex(*all->indexOfIdentifier("wide.png"));
    EXPECT_EQ(wide->pixelWidth, 60);
    EXPECT_EQ(wide->pixelHeight, 20);
    EXPECT_EQ(all->objectAtIndex(*all->indexOfIdentifier("clip.MP4"))->mediaType, MediaType::Video);
    // A panorama by its aspect; the hidden one only in the hidden album.
    auto panoramas =
        library->fetchAssetCollections(AssetCollectionType::SmartAlbum, kAssetCollectionSubtypeSmartAlbumPanoramas);
    EXPECT_EQ(identifiers(library->fetchAssetsInCollection(*panoramas->firstObject())),
              (std::vector<std::string>{"wide.png", "\xff\xfe.png"}));
    auto hidden =
        library->fetchAssetCollections(AssetCollectionType::SmartAlbum, kAssetCollectionSubtypeSmartAlbumAllHidden);
    EXPECT_EQ(identifiers(library->fetchAssetsInCollection(*hidden->firstObject())),
              (std::vector<std::string>{"Trip/secret.png"}));
    // One album: the linked folder is not followed.
    auto albums = library->fetchAssetCollections(AssetCollectionType::Album, kAssetCollectionSubtypeAny);
    ASSERT_EQ(albums->count(), 1u);
    EXPECT_EQ(albums->firstObject()->localizedTitle, "Trip");
    EXPECT_EQ(albums->firstObject()->estimatedAssetCount, 2);

    // The cut picture: listed, no thumbnail, one warning, its bytes as stored.
    const auto cut = all->objectAtIndex(*all->indexOfIdentifier("cut.png"));
    fnd::Error error;
    EXPECT_FALSE(library->loadImage(*cut, 100, &error));
    auto data = library->loadData(*cut, &error);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->bytes, truncated);
    EXPECT_TRUE(library->loadImage(*wide, 30, &error));
    ::close(sock);
    std::lock_guard lock(mutex);
    EXPECT_EQ(warnings.size(), 1u);
}

TEST_F(FolderLibraryTest, AVanishedFileGivesAnErrorAndNamesAreShownAsUTF8) {
    write(folder / "gone.png", pngData(4, 4));
    auto library = FolderLibrary::create(folder, index());
    auto asset = library->fetchAssets()->firstObject();
    ASSERT_TRUE(asset);
    fs::remove(folder / "gone.png");
    fnd::Error error;
    EXPECT_FALSE(library->loadData(*asset, &error));
    EXPECT_EQ(error.code, kPhotosErrorMissingResource);
    EXPECT_NE(error.localizedDescription().find("gone.png"), std::string::npos);

    EXPECT_EQ(displayNameOfFileName("caf\xc3\xa9"), "caf\xc3\xa9");
    EXPECT_EQ(displayNameOfFileName("a\xff"
                                    "b"),
              "a\xef\xbf\xbd"
              "b");
    EXPECT_EQ(displayNameOfFileName("\xc0\xaf"), "\xef\xbf\xbd\xef\xbf\xbd"); // overlong
    // A missing folder is an empty library.
    EXPECT_EQ(FolderLibrary::create(folder / "missing", index())->fetchAssets()->count(), 0u);
}

TEST_F(FolderLibraryTest, AFileCopiedInReachesObservers) {
    write(folder / "one.png", pngData(4, 4));
    auto library = FolderLibrary::create(folder, index());
    const auto before = library->fetchAssets();
    std::mutex changeMutex;
    std::optional<FetchResultChangeDetails<Asset>> details;
    auto token = library->registerChangeObserver([&](const LibraryChange& change) {
        std::lock_guard lock(changeMutex);
        if (!details) {
            details = change.changeDetailsForFetchResult(before);
        }
    });
    write(folder / "Trip" / "two.png", pngData(4, 4));
    write(folder / "zz.png", pngData(4, 4));
    ASSERT_TRUE(fnd::MainLoop::runUntil(
        [&] {
            std::lock_guard lock(changeMutex);
            return details.has_value();
        },
        10));
    std::lock_guard lock(changeMutex);
    EXPECT_FALSE(details->insertedIndexes.empty());
    EXPECT_TRUE(details->removedIndexes.empty());
}

TEST_F(FolderLibraryTest, ASecondOpeningReadsOnlyChangedFiles) {
    for (int i = 0; i < 3; ++i) {
        write(folder / ("p" + std::to_string(i) + ".png"), pngData(10 + i, 10));
    }
    write(folder / "Trip" / "t.png", pngData(5, 5));
    auto first = FolderLibrary::create(folder, index());
    EXPECT_EQ(first->fetchAssets()->count(), 4u);
    EXPECT_EQ(first->headersRead(), 4u);
    first.reset();

    auto second = FolderLibrary::create(folder, index());
    const auto all = second->fetchAssets();
    EXPECT_EQ(all->count(), 4u);
    EXPECT_EQ(second->headersRead(), 0u);
    EXPECT_EQ(all->objectAtIndex(*all->indexOfIdentifier("p2.png"))->pixelWidth, 12);
    second.reset();

    // One file rewritten, one removed: only the rewritten one is read again.
    write(folder / "p1.png", pngData(30, 10));
    fs::remove(folder / "p0.png");
    auto third = FolderLibrary::create(folder, index());
    const auto after = third->fetchAssets();
    EXPECT_EQ(after->count(), 3u);
    EXPECT_EQ(third->headersRead(), 1u);
    EXPECT_EQ(after->objectAtIndex(*after->indexOfIdentifier("p1.png"))->pixelWidth, 30);

    // A damaged index is read as none: every picture is read again, nothing is lost.
    third.reset();
    std::ofstream(index(), std::ios::binary | std::ios::trunc) << "not a database";
    auto fourth = FolderLibrary::create(folder, index());
    EXPECT_EQ(fourth->fetchAssets()->count(), 3u);
    EXPECT_EQ(fourth->headersRead(), 3u);
}
