/*
 * Tests a folder-backed photo library against real files: what it lists, how it reports unreadable
 * files, its persistent index, change notices, videos, the shared thumbnail cache and simulated
 * downloads. The fixture gives a test its own picture folder, with the index and thumbnail cache
 * beside it, and collects the library's warnings. Tests usually write files first and then open a
 * library on them, and some reopen it to see what the index kept. Environment variables, the
 * warning handler, the shared clock and the default settings are process-wide, so what a test
 * changes there has to be put back.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "Foundation/UserDefaults.h"
#include "Graphics/ImageIO.h"
#include "Media/VideoWriter.h"
#include "Photos/FolderLibrary.h"
#include "Photos/ImageManager.h"
#include "Photos/PhotoAsset.h"
#include "Photos/SharedThumbnails.h"

using namespace photos;
namespace fs = std::filesystem;

namespace {

// Builds a PNG with the value 200 in every channel, alpha included. The pictures are therefore
// partly transparent, and a decoded pixel reads 200 in its premultiplied channels, which the cache
// test uses to recognise a real decode.
fnd::Data pngData(std::size_t width, std::size_t height) {
    fnd::Data data;
    auto destination = gfx::ImageDestination::createWithData(&data, gfx::kUTTypePNG, 1);
    destination->addImage(gfx::makeRGBAImage(width, height, std::vector<std::uint8_t>(width * height * 4, 200)), {});
    EXPECT_TRUE(destination->finalize());
    return data;
}

// Opening for output truncates, so writing to an existing name replaces the file's content, as the
// index test does with p1.png.
void write(const fs::path& path, const fnd::Data& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Holds the folder, index and cache paths of one test, and the warnings raised during it. The
// process number in the folder's name keeps test processes that run side by side apart.
class FolderLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("vindel-folder-library-" + std::to_string(getpid()));
        // Clears what an aborted run with the same process number may have left; a leftover index
        // would spoil the counts of headers read.
        fs::remove_all(folder);
        fs::remove(index());
        fs::create_directories(folder / "Trip");
        // Thumbnails go to a cache of the test's own, never the user's.
        const char* cache = std::getenv("XDG_CACHE_HOME");
        // Copied into a string, since the pointer from getenv may not survive the setenv that
        // follows.
        savedCache = cache ? std::optional<std::string>(cache) : std::nullopt;
        ::setenv("XDG_CACHE_HOME", cacheFolder().c_str(), 1);
        // The handler captures the fixture and takes the mutex, as a warning may be raised on
        // another thread. TearDown has to unset it before the fixture is destroyed.
        setWarningHandler([this](const std::string& message) {
            std::lock_guard lock(mutex);
            warnings.push_back(message);
        });
    }
    void TearDown() override {
        setWarningHandler(nullptr);
        fs::remove_all(folder);
        fs::remove_all(cacheFolder());
        fs::remove(index());
        // Unset and empty are different states, so a variable that did not exist before is removed
        // and not set to "".
        if (savedCache) {
            ::setenv("XDG_CACHE_HOME", savedCache->c_str(), 1);
        } else {
            ::unsetenv("XDG_CACHE_HOME");
        }
    }
    // A sibling of the picture folder, not a child, so thumbnails are never scanned as pictures or
    // as an album.
    fs::path cacheFolder() const { return folder.string() + "-cache"; }
    std::optional<std::string> savedCache;
    // Finds an asset by identifier in a fresh fetch; null when the library does not list it.
    AssetRef asset(const std::shared_ptr<FolderLibrary>& library, const std::string& identifier) {
        auto all = library->fetchAssets();
        auto index = all->indexOfIdentifier(identifier);
        return index ? all->objectAtIndex(*index) : nullptr;
    }
    std::vector<std::string> identifiers(const AssetFetchResultRef& result) {
        std::vector<std::string> out;
        for (const auto& asset : result->objects()) {
            out.push_back(asset->localIdentifier);
        }
        // Sorted by bytes, so that comparisons do not depend on the library's own order:
        // "Trip/a.png" comes before "clip.MP4", and a name starting with 0xff comes last.
        std::sort(out.begin(), out.end());
        return out;
    }
    // The index lies beside the folder, never in the user's own caches.
    fs::path index() const { return folder.string() + "-index.sqlite"; }
    fs::path folder;
    std::mutex mutex;
    // Guarded by the mutex above.
    std::vector<std::string> warnings;
};

} // namespace

// Mixes ordinary pictures with entries that must be skipped (a text file, a pipe, a socket,
// symbolic links) and entries that are listed but cannot be decoded.
TEST_F(FolderLibraryTest, ListsPicturesAndAlbumsAndLeavesSpecialFilesAlone) {
    const auto png = pngData(60, 20);
    write(folder / "wide.png", png);
    write(folder / "notes.txt", {1, 2, 3});
    // Four zero bytes are no video, yet the file is listed as one: the name decides, and the
    // upper-case extension counts too.
    write(folder / "clip.MP4", {0, 0, 0, 0});
    fnd::Data truncated = pngData(16, 16);
    // Half a PNG stands for a damaged picture: it stays in the listing and its bytes can be
    // loaded, but it gives no image.
    truncated.resize(truncated.size() / 2);
    write(folder / "cut.png", truncated);
    // A name that is not valid UTF-8; its raw bytes are expected back unchanged as the identifier.
    write(folder / "\xff\xfe.png", png);
    ASSERT_EQ(::mkfifo((folder / "pipe.jpg").c_str(), 0600), 0); // opening it would block
    fs::create_symlink(folder / "wide.png", folder / "link.png");
    fs::create_directory_symlink(folder / "Trip", folder / "Linked album");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (folder / "s.png").c_str());
    // Binding creates the socket's entry s.png in the folder, which has a picture's extension but
    // is no regular file.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    write(folder / "Trip" / "a.png", pngData(10, 10));
    write(folder / "Trip" / "secret.png", png);
    // A .hidden file lists the names in its folder to hide, one on a line; here it names
    // secret.png.
    write(folder / "Trip" / ".hidden", {'s', 'e', 'c', 'r', 'e', 't', '.', 'p', 'n', 'g', '\n'});

    auto library = FolderLibrary::create(folder, index());
    // Neither the links, the pipe, the socket and the text file nor the hidden picture show up
    // here.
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
    // Both are 60 by 20, an aspect of 3 to 1, while Trip/a.png is square. Trip/secret.png has the
    // same shape but is hidden, so it is missing here as well.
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
    // Trip holds a.png and secret.png, so this count includes the hidden picture that the ordinary
    // listing leaves out.
    EXPECT_EQ(albums->firstObject()->estimatedAssetCount, 2);

    // The cut picture: listed, no thumbnail, one warning, its bytes as stored.
    const auto cut = all->objectAtIndex(*all->indexOfIdentifier("cut.png"));
    fnd::Error error;
    EXPECT_FALSE(library->loadImage(*cut, 100, &error));
    auto data = library->loadData(*cut, &error);
    ASSERT_TRUE(data);
    // Loading the data does not decode it, so the damaged file comes back byte for byte.
    EXPECT_EQ(data->bytes, truncated);
    EXPECT_TRUE(library->loadImage(*wide, 30, &error));
    // The video the media layer cannot open: no duration, no thumbnail.
    const auto clip = all->objectAtIndex(*all->indexOfIdentifier("clip.MP4"));
    EXPECT_EQ(clip->duration, 0);
    EXPECT_FALSE(library->loadImage(*clip, 100, &error));
    ::close(sock);
    // One warning for each bad file, none for the rest.
    std::lock_guard lock(mutex);
    // The warning about clip.MP4 is first although this test loads cut.png before it, so it is
    // raised while the folder is being read. The failed load of the clip afterwards must not add a
    // second one.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("clip.MP4"), std::string::npos);
    EXPECT_NE(warnings[1].find("cut.png"), std::string::npos);
}

// An asset object outlives its file, so a load can find the file gone and has to say so with an
// error that names it.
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
    // The literal is split because "\xffb" would be read as a single, longer hexadecimal escape.
    // The invalid byte turns into U+FFFD, which is ef bf bd in UTF-8, and the letters around it
    // stay.
    EXPECT_EQ(displayNameOfFileName("a\xff"
                                    "b"),
              "a\xef\xbf\xbd"
              "b");
    // The two bytes are an overlong form of "/", which UTF-8 forbids; each is replaced on its own,
    // so no slash appears.
    EXPECT_EQ(displayNameOfFileName("\xc0\xaf"), "\xef\xbf\xbd\xef\xbf\xbd"); // overlong
    // A missing folder is an empty library.
    EXPECT_EQ(FolderLibrary::create(folder / "missing", index())->fetchAssets()->count(), 0u);
}

// Adds files behind the library's back and waits for the observer to be told how an earlier fetch
// result has changed.
TEST_F(FolderLibraryTest, AFileCopiedInReachesObservers) {
    write(folder / "one.png", pngData(4, 4));
    auto library = FolderLibrary::create(folder, index());
    // Fetched before the files are added, since change details are computed against this result.
    const auto before = library->fetchAssets();
    std::mutex changeMutex;
    std::optional<FetchResultChangeDetails<Asset>> details;
    auto token = library->registerChangeObserver([&](const LibraryChange& change) {
        std::lock_guard lock(changeMutex);
        // Keeps the first answer and ignores later notices, so the assertions below look at one
        // stable value.
        if (!details) {
            details = change.changeDetailsForFetchResult(before);
        }
    });
    write(folder / "Trip" / "two.png", pngData(4, 4));
    write(folder / "zz.png", pngData(4, 4));
    // The condition is checked under the mutex, as the observer may run on another thread.
    ASSERT_TRUE(fnd::MainLoop::runUntil(
        [&] {
            std::lock_guard lock(changeMutex);
            return details.has_value();
        },
        10));
    std::lock_guard lock(changeMutex);
    // Two files were added, but they may arrive in separate notices, and the first may hold just
    // one of them. The test therefore asks for some insertion and not for two.
    EXPECT_FALSE(details->insertedIndexes.empty());
    EXPECT_TRUE(details->removedIndexes.empty());
}

// headersRead counts the files a library had to open for their properties. Opening the same folder
// four times shows what the index saves: everything new, nothing changed, one file changed, and
// the index destroyed.
TEST_F(FolderLibraryTest, ASecondOpeningReadsOnlyChangedFiles) {
    for (int i = 0; i < 3; ++i) {
        // The widths 10, 11 and 12 differ, so a size taken from the index can be traced to its
        // file.
        write(folder / ("p" + std::to_string(i) + ".png"), pngData(10 + i, 10));
    }
    write(folder / "Trip" / "t.png", pngData(5, 5));
    auto first = FolderLibrary::create(folder, index());
    EXPECT_EQ(first->fetchAssets()->count(), 4u);
    EXPECT_EQ(first->headersRead(), 4u);
    // The library is let go before the next one opens the same index, so the next has to take its
    // knowledge from the file on disk.
    first.reset();

    auto second = FolderLibrary::create(folder, index());
    const auto all = second->fetchAssets();
    EXPECT_EQ(all->count(), 4u);
    EXPECT_EQ(second->headersRead(), 0u);
    // No header was read this time, so the width 12 has to come from the index.
    EXPECT_EQ(all->objectAtIndex(*all->indexOfIdentifier("p2.png"))->pixelWidth, 12);
    second.reset();

    // One file rewritten, one removed: only the rewritten one is read again.
    write(folder / "p1.png", pngData(30, 10));
    fs::remove(folder / "p0.png");
    auto third = FolderLibrary::create(folder, index());
    const auto after = third->fetchAssets();
    EXPECT_EQ(after->count(), 3u);
    // p2.png and Trip/t.png come from the index, the removed p0.png drops out, and p1.png is the
    // one read.
    EXPECT_EQ(third->headersRead(), 1u);
    EXPECT_EQ(after->objectAtIndex(*after->indexOfIdentifier("p1.png"))->pixelWidth, 30);

    // A damaged index is read as none: every picture is read again, nothing is lost.
    third.reset();
    // Overwrites the whole index with text, after the library that used it has been closed.
    std::ofstream(index(), std::ios::binary | std::ios::trunc) << "not a database";
    auto fourth = FolderLibrary::create(folder, index());
    EXPECT_EQ(fourth->fetchAssets()->count(), 3u);
    // Three files are left: p1.png, p2.png and Trip/t.png.
    EXPECT_EQ(fourth->headersRead(), 3u);
}

namespace {

// A video of `frames` frames at 10 per second whose first frame is red and the others blue.
void writeVideo(const fs::path& path, int frames) {
    fnd::Error error;
    auto writer = media::VideoWriter::create(path.string(), 64, 48, 10, &error);
    // A failed ASSERT in a helper returns from the helper alone; the calling test goes on and
    // notices the missing file by its own checks.
    ASSERT_TRUE(writer) << error.localizedDescription();
    for (int i = 0; i < frames; ++i) {
        // Filled with 255, so the alpha bytes are already opaque and the loop sets just the three
        // colours.
        std::vector<std::uint8_t> bgra(64 * 48 * 4, 255);
        for (std::size_t p = 0; p < bgra.size(); p += 4) {
            bgra[p] = i == 0 ? 0 : 255;     // blue
            bgra[p + 1] = 0;                // green
            bgra[p + 2] = i == 0 ? 255 : 0; // red
        }
        ASSERT_TRUE(writer->appendBGRA(bgra.data(), 64 * 4, &error)) << error.localizedDescription();
    }
    ASSERT_TRUE(writer->finish(&error)) << error.localizedDescription();
}

// The colour at the middle of an image, as premultiplied R, G, B, A.
std::array<int, 4> middleColour(const gfx::ImageRef& image) {
    std::vector<std::uint8_t> row(image->width() * 4);
    image->readRowRGBA(image->height() / 2, row.data());
    // Four bytes for a pixel: in an image 32 wide the middle is pixel 16, at byte 64.
    const std::size_t x = image->width() / 2 * 4;
    return {row[x], row[x + 1], row[x + 2], row[x + 3]};
}

} // namespace

// Follows one video through the library, through the older property interface and through a second
// opening from the index.
TEST_F(FolderLibraryTest, AVideoHasItsDurationAndItsFirstFrameAsThumbnail) {
    writeVideo(folder / "Trip" / "clip.mp4", 25);
    {
        auto library = FolderLibrary::create(folder, index());
        const auto clip = asset(library, "Trip/clip.mp4");
        ASSERT_TRUE(clip);
        EXPECT_EQ(clip->mediaType, MediaType::Video);
        // 25 frames at 10 per second last 2.5 s; the tolerance of 0.15 s leaves room for a frame
        // more or less.
        EXPECT_NEAR(clip->duration, 2.5, 0.15);
        EXPECT_EQ(clip->pixelWidth, 64);
        EXPECT_EQ(clip->pixelHeight, 48);
        fnd::Error error;
        auto thumbnail = library->loadImage(*clip, 32, &error);
        ASSERT_TRUE(thumbnail) << error.localizedDescription();
        EXPECT_EQ(thumbnail->width(), 32u);
        const auto colour = middleColour(thumbnail);
        // Strong red with little blue identifies the first frame, since the later ones are blue.
        // The limits are loose because video compression alters colours.
        EXPECT_GT(colour[0], 200);
        EXPECT_LT(colour[2], 60);
        auto file = library->loadAVAsset(*clip, &error);
        ASSERT_TRUE(file);
        EXPECT_NEAR(file->duration, 2.5, 0.15);
    }
    // The older interface's view of it.
    {
        auto library = FolderLibrary::create(folder, index());
        // The object holds the library weakly, so the local variable above has to stay alive for
        // the thumbnail to work.
        PhotoAsset old(asset(library, "Trip/clip.mp4"), library);
        EXPECT_EQ(old.valueForProperty(kAssetPropertyType).stringValue(), kAssetTypeVideo);
        EXPECT_NEAR(old.valueForProperty(kAssetPropertyDuration).doubleValue(), 2.5, 0.15);
        EXPECT_EQ(old.valueForProperty(kAssetPropertyAssetURL).stringValue(),
                  fileURIOfPath(folder / "Trip" / "clip.mp4"));
        EXPECT_TRUE(old.valueForProperty(kAssetPropertyDate).isDate());
        ASSERT_TRUE(old.thumbnail());
        EXPECT_EQ(old.thumbnail()->width(), 64u); // smaller than the thumbnail side: never enlarged
        // Made without a library or asset: the type is unknown, and the duration and thumbnail are
        // null.
        PhotoAsset bare("x", std::nullopt);
        EXPECT_EQ(bare.valueForProperty(kAssetPropertyType).stringValue(), kAssetTypeUnknown);
        EXPECT_TRUE(bare.valueForProperty(kAssetPropertyDuration).isNull());
        EXPECT_FALSE(bare.thumbnail());
    }
    // The duration is kept in the index: a second opening reads no header.
    auto again = FolderLibrary::create(folder, index());
    EXPECT_NEAR(asset(again, "Trip/clip.mp4")->duration, 2.5, 0.15);
    EXPECT_EQ(again->headersRead(), 0u);
    std::lock_guard lock(mutex);
    // A readable video raises no warning in any of the three openings.
    EXPECT_TRUE(warnings.empty());
}

// Checks the names first, with fixed paths, and then the whole cycle: a decode stores a thumbnail,
// a matching one is used, an outdated one is replaced, and a large request goes round the cache.
TEST_F(FolderLibraryTest, ThumbnailsAreSharedWithTheDesktopsCache) {
    // The names file managers use: the MD5 of the file URI, bytes outside the unreserved set percent-encoded.
    ::setenv("XDG_CACHE_HOME", "/cache", 1);
    EXPECT_EQ(sharedThumbnailPath("/home/jens/photos/me.png"),
              fs::path("/cache/thumbnails/large/c6ee772d9e49320e97ec29a7eb5b1697.png"));
    EXPECT_EQ(fileURIOfPath("/a b/caf\xc3\xa9#1.png"), "file:///a%20b/caf%C3%A9%231.png");
    // Of these characters only the semicolon is encoded, as %3B.
    EXPECT_EQ(fileURIOfPath("/x/a(1)+b,c=d@e!$&'*:;~.png"), "file:///x/a(1)+b,c=d@e!$&'*:%3B~.png");
    ::unsetenv("XDG_CACHE_HOME");
    // Copied before HOME is overwritten, so that it can be restored a few lines below.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(sharedThumbnailFolder(), fs::path("/home/someone/.cache/thumbnails/large"));
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", cacheFolder().c_str(), 1);

    write(folder / "big.png", pngData(600, 300));
    const auto picture = fs::absolute(folder / "big.png");
    auto library = FolderLibrary::create(folder, index());
    const auto big = asset(library, "big.png");
    fnd::Error error;
    // A request for 100 pixels fits within the 256 of the shared size, so it goes through the
    // cache.
    auto small = library->loadImage(*big, 100, &error);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width(), 100u);

    // Written after the decode: 256 pixels, private, with the URI and time of the picture.
    const auto thumbnail = sharedThumbnailPath(picture);
    struct stat info {};
    ASSERT_EQ(::stat(thumbnail.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(picture.c_str(), &info), 0);
    // The time has to be the picture's own, in whole seconds; info was refilled from the picture
    // just before this.
    auto stored = readSharedThumbnail(picture, info.st_mtim.tv_sec);
    ASSERT_TRUE(stored);
    // Stored at 256 by 128 although 100 pixels were requested, so the file serves other sizes and
    // programs as well.
    EXPECT_EQ(stored->width(), 256u);
    EXPECT_EQ(stored->height(), 128u);
    // One second off is enough to reject the thumbnail.
    EXPECT_FALSE(readSharedThumbnail(picture, info.st_mtim.tv_sec + 1));
    EXPECT_FALSE(readSharedThumbnail(folder / "other.png", info.st_mtim.tv_sec));
    auto bytes = gfx::ImageSource::createWithPath(thumbnail.string());
    ASSERT_TRUE(bytes); // a plain PNG for other programs
    std::vector<std::string> others;
    for (const auto& entry : fs::directory_iterator(thumbnail.parent_path())) {
        others.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(others.size(), 1u); // no temporary file left

    // Read while its time matches: a thumbnail another program made is used as it is.
    auto green = gfx::makeRGBAImage(8, 4, std::vector<std::uint8_t>(8 * 4 * 4, 0));
    {
        auto pixels = green->rgbaPixels();
        for (std::size_t p = 0; p < pixels.size(); p += 4) {
            // Sets green and alpha on a transparent image, which makes it opaque green, a colour
            // the real picture does not contain.
            pixels[p + 1] = pixels[p + 3] = 255;
        }
        green = gfx::makeRGBAImage(8, 4, pixels);
    }
    // Plants a false thumbnail with the right URI and time. If the next load returns green, it
    // came from the cache and the picture was not decoded.
    ASSERT_TRUE(writeSharedThumbnail(picture, info.st_mtim.tv_sec, green));
    auto fromCache = library->loadImage(*big, 100, &error);
    ASSERT_TRUE(fromCache);
    EXPECT_EQ(middleColour(fromCache), (std::array<int, 4>{0, 255, 0, 255}));
    // A picture changed since: decoded again, and its thumbnail replaced.
    const timespec times[2] = {{0, UTIME_OMIT}, {info.st_mtim.tv_sec + 10, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, picture.c_str(), times, 0), 0);
    auto fresh = library->loadImage(*big, 100, &error);
    ASSERT_TRUE(fresh);
    for (int component : middleColour(fresh)) {
        // The grey of the real picture is back, within the rounding of the alpha conversion and
        // scaling.
        EXPECT_NEAR(component, 200, 2);
    }
    // The reload stored a new thumbnail under the new time.
    EXPECT_TRUE(readSharedThumbnail(picture, info.st_mtim.tv_sec + 10));
    // Larger images never come from the cache.
    EXPECT_EQ(library->loadImage(*big, 600, &error)->width(), 600u);
}

// Runs image requests against a library that pretends its pictures lie in the cloud. Time moves
// only when the test advances the clock, so each step of a download can be checked without
// waiting.
TEST_F(FolderLibraryTest, ASimulatedDownloadComesOnceForEachPictureOnTheSharedClock) {
    write(folder / "a.png", pngData(8, 8));
    write(folder / "b.png", pngData(8, 8));
    auto clock = std::make_shared<fnd::ManualClock>();
    // Process-wide, and therefore taken out again at the end of the test.
    fnd::Clock::setShared(clock);
    auto& defaults = fnd::UserDefaults::standard();
    // Makes each picture take 0.3 s to arrive when it is first requested over the network.
    defaults.setArguments({"-PhotosSimulatedDownloadSeconds", "0.3"});
    auto library = FolderLibrary::create(folder, index());
    auto manager = ImageManager::create(library);
    std::mutex lock;
    // What one request has reported so far. The info stays empty until the data handler has run,
    // which is how the test tells a finished request from a waiting one.
    struct Outcome {
        std::vector<double> progress;
        bool data = false;
        std::optional<RequestInfo> info;
        ImageRequestID id = kInvalidImageRequestID;
    };
    auto request = [&](const std::string& identifier, bool network) {
        // Shared with both handlers by value, so a callback that comes late still has a live
        // object to write to.
        auto outcome = std::make_shared<Outcome>();
        ImageRequestOptions options;
        options.networkAccessAllowed = network;
        options.progressHandler = [&lock, outcome](double value, const fnd::Error*, bool*) {
            std::lock_guard guard(lock);
            outcome->progress.push_back(value);
        };
        outcome->id = manager->requestImageData(asset(library, identifier), options,
                                                [&lock, outcome](auto data, auto, int, const RequestInfo& info) {
                                                    std::lock_guard guard(lock);
                                                    outcome->data = data.has_value();
                                                    outcome->info = info;
                                                });
        return outcome;
    };
    // The download's steps and the data handlers run on the library's serial queue, put there by the request or
    // the clock's advance: once a block queued behind them has run, everything that fell due has run.
    auto settle = [&] { library->queue()->sync([] {}); };

    // Without network access: in the cloud, with the error.
    auto refused = request("a.png", false);
    settle();
    // With it: progress every 0.1 s of the shared clock, then the bytes.
    auto first = request("a.png", true);
    // 0.3 s in steps of 0.1 s makes three advances. Settling before each one lets the queue
    // schedule its next step first; otherwise the clock could move before anything waits on it.
    for (int i = 0; i < 3; ++i) {
        settle();
        clock->advance(0.1);
    }
    settle();
    // The second request of the same picture finds it here; another picture is in the cloud.
    auto second = request("a.png", true);
    auto other = request("b.png", true);
    settle();
    {
        std::lock_guard guard(lock);
        ASSERT_TRUE(refused->info);
        EXPECT_TRUE(refused->info->inCloud);
        // Refusing network access ends the request with inCloud set and without data, and it does
        // not count as the download, since the next request still goes through one.
        EXPECT_FALSE(refused->data);
        // Progress comes after each third of the time: 1/3, 2/3 and exactly 1.
        ASSERT_EQ(first->progress.size(), 3u);
        EXPECT_NEAR(first->progress[0], 1.0 / 3, 1e-9);
        EXPECT_EQ(first->progress[2], 1.0);
        EXPECT_TRUE(first->data);
        EXPECT_TRUE(second->data);
        EXPECT_TRUE(second->progress.empty());
        // The clock has not moved since this request was made, so b.png is still on its way and
        // its handler has not run.
        EXPECT_FALSE(other->info);
    }
    // Thumbnails are never held back.
    fnd::Error error;
    // Works while the full data of b.png is still being downloaded.
    EXPECT_TRUE(library->loadImage(*asset(library, "b.png"), 8, &error));
    EXPECT_EQ(library->downloadSeconds(*asset(library, "b.png")), 0);

    // Unset (the default): nothing is in the cloud.
    defaults.setArguments({});
    // The setting is read again for a new request: this one gets its data at once, without
    // progress, although the earlier request for the same picture is unfinished.
    auto local = request("b.png", true);
    settle();
    // The cancelled download ends at its next step and lets the library go.
    manager->cancelImageRequest(other->id);
    clock->advance(0.1);
    settle();
    {
        std::lock_guard guard(lock);
        EXPECT_TRUE(local->data);
        EXPECT_TRUE(local->progress.empty());
    }
    // Runs what is still queued on the main loop before the clock is taken away.
    fnd::MainLoop::drain();
    fnd::Clock::setShared(nullptr);
}
