// A picked picture becoming the sidebar's stored background: its size, its orientation, the blurred copy, and
// that both keys are written before the completion runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

#include "Foundation/Bundle.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UbiquitousKeyValueStore.h"
#include "Graphics/Codecs.h"
#include "Graphics/Image.h"
#include "VDSidebarBackground.h"

namespace {

// Gives each test an empty sandbox folder and a reset key-value store, and holds the two helpers
// the tests share: one draws a source picture, the other reads a stored picture back.
class SidebarBackgroundPicture : public ::testing::Test {
protected:
    // One folder per process: the suite's tests run as parallel processes.
    std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("sidebar-background-picture-" + std::to_string(::getpid()));
    void SetUp() override {
        std::filesystem::remove_all(root);
        fnd::Sandbox::setRoot(root);
        fnd::UbiquitousKeyValueStore::resetDefaultStore();
    }
    void TearDown() override {
        fnd::UbiquitousKeyValueStore::resetDefaultStore();
        std::filesystem::remove_all(root);
    }
    // Reads a key back as a picture. A key that holds no data gives null, so callers can use the
    // result as a yes or no. Otherwise the bytes are decoded as JPEG, and the checks see what was
    // really written.
    static gfx::ImageRef stored(const char* key) {
        const fnd::Value value = fnd::UbiquitousKeyValueStore::defaultStore().objectForKey(key);
        if (!value.getData()) {
            return nullptr;
        }
        gfx::codecs::DecodeFailure failure;
        return gfx::codecs::decodeJPEG(*value.getData(), 0, failure);
    }
    // A light picture: white on the left half, light blue on the right.
    static ui::ImagePtr picture(std::size_t width, std::size_t height, gfx::ImageOrientation orientation) {
        // Every byte starts at 255, alpha included, which makes the whole picture opaque white.
        std::vector<std::uint8_t> rgba(width * height * 4, 255);
        for (std::size_t y = 0; y < height; ++y) {
            for (std::size_t x = width / 2; x < width; ++x) {
                // Lowers only the red byte, so the right half becomes 150, 255, 255. Green stays
                // 255 everywhere, which lets the tests check brightness in that channel wherever
                // the halves blur into each other.
                rgba[(y * width + x) * 4] = 150;
            }
        }
        return ui::Image::imageWithImage(
            gfx::Image::withCGImage(gfx::makeRGBAImage(width, height, rgba), 1, orientation));
    }
};

TEST_F(SidebarBackgroundPicture, IsStoredUprightAtMost512PixelsWithItsBlurredCopyBeforeTheCompletion) {
    struct Case {
        std::size_t width, height;
        gfx::ImageOrientation orientation;
        std::size_t storedWidth, storedHeight;
    };
    // The longer side is brought down to 512 and the other follows: 4000 x 3000 scales by 0.128 to
    // 512 x 384. A picture already below the limit keeps its size. With orientation Right the
    // sides swap, so the same pixels are stored as 384 x 512.
    const Case cases[] = {
        {4000, 3000, gfx::ImageOrientation::Up, 512, 384},
        {300, 200, gfx::ImageOrientation::Up, 300, 200},
        {4000, 3000, gfx::ImageOrientation::Right, 384, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        auto& store = fnd::UbiquitousKeyValueStore::defaultStore();
        // The store lives on between cases, so pictures left by the previous case would otherwise
        // satisfy the checks of this one.
        store.removeObject(kVDThemeBackgroundImageDataKey);
        store.removeObject(kVDThemeBlurredBackgroundImageDataKey);
        int completions = 0;
        bool bothStoredFirst = false, reported = false;
        vd_prepareSidebarBackgroundFromImage(picture(c.width, c.height, c.orientation), [&](bool success) {
            ++completions;
            reported = success;
            // Looked up inside the completion on purpose. A lookup after the wait would also pass
            // if the keys were written late.
            bothStoredFirst = stored(kVDThemeBackgroundImageDataKey) && stored(kVDThemeBlurredBackgroundImageDataKey);
        });
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return completions > 0; }, 30));
        EXPECT_EQ(completions, 1);
        EXPECT_TRUE(bothStoredFirst);
        EXPECT_TRUE(reported);
        const auto plain = stored(kVDThemeBackgroundImageDataKey);
        const auto blurred = stored(kVDThemeBlurredBackgroundImageDataKey);
        // Both pointers are dereferenced below, so a missing picture has to end the test here.
        ASSERT_TRUE(plain && blurred);
        EXPECT_EQ(plain->width(), c.storedWidth);
        EXPECT_EQ(plain->height(), c.storedHeight);
        EXPECT_EQ(blurred->width(), c.storedWidth);
        EXPECT_EQ(blurred->height(), c.storedHeight);
        // The blurred copy lies under a black tint of 0.3: white becomes about 0.7.
        const std::uint8_t* corner = blurred->row(0);
        // Index 1 is green, 255 in the source: 255 x 0.7 is 178.5, hence 179, with 6 either way
        // for blur and JPEG rounding.
        EXPECT_NEAR(corner[1], 179, 6);
        // The plain copy has no tint; 250 instead of 255 leaves room for JPEG loss.
        EXPECT_GE(plain->row(0)[1], 250);
        // The style is the caller's to set.
        EXPECT_FALSE(store.objectForKey(kVDThemeBackgroundStyleKey).getInteger());
    }
}

TEST_F(SidebarBackgroundPicture, WorksWithoutACompletionAndAPictureWithoutPixelsLeavesTheKeysAndReportsFailure) {
    auto& store = fnd::UbiquitousKeyValueStore::defaultStore();
    vd_prepareSidebarBackgroundFromImage(picture(40, 30, gfx::ImageOrientation::Up), nullptr);
    // Without a completion there is nothing to count, so the wait polls the store until the
    // blurred copy can be decoded.
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return bool(stored(kVDThemeBlurredBackgroundImageDataKey)); }, 30));
    const fnd::Value before = store.objectForKey(kVDThemeBackgroundImageDataKey);
    const fnd::Value blurredBefore = store.objectForKey(kVDThemeBlurredBackgroundImageDataKey);
    // Empty until the completion runs, so the wait can tell "not called yet" from "called with
    // false".
    std::optional<bool> reported;
    vd_prepareSidebarBackgroundFromImage(nullptr, [&](bool success) { reported = success; });
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return reported.has_value(); }, 30));
    EXPECT_FALSE(*reported);
    // Compares with the values saved before the call: a failed attempt must neither clear nor
    // replace the earlier background.
    EXPECT_EQ(store.objectForKey(kVDThemeBackgroundImageDataKey), before);
    EXPECT_EQ(store.objectForKey(kVDThemeBlurredBackgroundImageDataKey), blurredBefore);
}

TEST_F(SidebarBackgroundPicture, TheStoredStyleIsReadByTypeAboveTwoCountingAsThePickedPicture) {
    // The built-in picture is expected in several cases, and the fixture's own setup does not set
    // the resources folder.
    fnd::Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR);
    std::optional<bool> reported;
    vd_prepareSidebarBackgroundFromImage(picture(40, 30, gfx::ImageOrientation::Up),
                                         [&](bool success) { reported = success; });
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return reported.has_value(); }, 30));
    enum class Shown { BuiltIn, None, Picked };
    // Only 1 hides the picture. 2 and above show the picked one, and 2.0 counts like 2. Zero, a
    // negative number, a text and an empty value all fall back to the built-in one.
    const struct {
        fnd::Value style;
        Shown shown;
    } cases[] = {
        {fnd::Value(0), Shown::BuiltIn}, {fnd::Value(1), Shown::None},     {fnd::Value(2), Shown::Picked},
        {fnd::Value(5), Shown::Picked},  {fnd::Value(-1), Shown::BuiltIn}, {fnd::Value("two"), Shown::BuiltIn},
        {fnd::Value(), Shown::BuiltIn},  {fnd::Value(2.0), Shown::Picked},
    };
    for (const auto& c : cases) {
        fnd::UbiquitousKeyValueStore::defaultStore().setObject(kVDThemeBackgroundStyleKey, c.style);
        // A new view for each case, so an image set by an earlier case cannot pass for the result
        // of this one.
        auto view = vd_makeSidebarBackgroundImageView(ui::Rect(0, 0, 320, 480));
        vd_updateSidebarBackground(*view, nullptr, false);
        const ui::ImagePtr image = view->image();
        switch (c.shown) {
        case Shown::None:
            EXPECT_FALSE(image) << c.style.description();
            break;
        case Shown::Picked:
            ASSERT_TRUE(image) << c.style.description();
            // Width tells the two pictures apart: the picked one was 40 wide, small enough to be
            // stored unscaled, while the built-in one is wider.
            EXPECT_EQ(image->size().width, 40) << c.style.description();
            break;
        case Shown::BuiltIn:
            ASSERT_TRUE(image) << c.style.description();
            EXPECT_GT(image->size().width, 40) << c.style.description();
            break;
        }
    }
}

} // namespace
