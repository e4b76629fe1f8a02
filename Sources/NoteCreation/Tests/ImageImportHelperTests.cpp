// The import helper's roads: a parent in no window, sources 1 and 2 through stand-in screens (a picture, a cancel,
// a dismissed popover, a screen that leaves without answering), picked files (a note archive, a text file named
// .png, a picture too large to take), the preparation screen's Cancel, and the crop frame a picture opens with (the
// page found in it, else the whole picture). Every road ends once and leaves the helper holding nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Foundation/MainLoop.h"
#include "Graphics/ImageIO.h"
#include "UI/DocumentPickerViewController.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"
#include "VDImageImport.h"
#include "VDImageImportHelper.h"
#include "VDImagePreparationViewController.h"

namespace {

struct ImportEnding {
    bool success = false;
    bool hasPage = false;
    VDImageImportResult result;
    std::optional<fnd::Error> error;
};

// A window with a plain controller to present from, driven on the manual clock.
struct Scene {
    std::shared_ptr<ui::Window> window = std::make_shared<ui::Window>(ui::Rect(0, 0, 768, 1024));
    std::shared_ptr<ui::ViewController> parent = std::make_shared<ui::ViewController>();
    std::unique_ptr<ui::TestDriver> driver;
    std::shared_ptr<VDImageImportHelper> helper = VDImageImportHelper::create();
    std::vector<ImportEnding> endings;

    Scene() {
        window->setRootViewController(parent);
        window->makeKeyAndVisible();
        driver = std::make_unique<ui::TestDriver>(window);
        driver->advance(0.1);
    }
    ~Scene() {
        VDImageImportHelper::setPictureSourceFactory(nullptr);
        window->setRootViewController(nullptr);
    }
    VDImageImportCompletion completion() {
        return [this](bool success, const gfx::ImageHandle& page, const std::optional<fnd::Data>&,
                      const std::optional<fnd::Data>&, const VDImageImportResult& result,
                      const std::optional<fnd::Error>& error) {
            endings.push_back({success, page != nullptr, result, error});
        };
    }
    // The road has ended once and nothing is held for it.
    void expectEndedOnce(bool success, const std::string& what) {
        driver->advance(1.0);
        ASSERT_EQ(1u, endings.size()) << what;
        EXPECT_EQ(success, endings.front().success) << what;
        EXPECT_FALSE(helper->roadUnderWay()) << what;
        EXPECT_EQ(nullptr, helper->parentViewController()) << what;
    }
};

// A picture source screen that answers when told.
class StandInSource : public VDPictureSourceViewController {};

gfx::ImageHandle grey(std::size_t width, std::size_t height) {
    auto bitmap = gfx::Bitmap::create(width, height, 8, gfx::kAlphaNone, gfx::ColorSpace::createDeviceGray());
    return gfx::Image::withCGImage(bitmap);
}

std::filesystem::path temporaryFolder() {
    auto folder = std::filesystem::temp_directory_path() /
                  ("vindel-import-helper-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder);
    return folder;
}

} // namespace

TEST(ImageImportHelperTest, AParentInNoWindowEndsTheRoadAtOnceWithNothingPresented) {
    Scene s;
    auto orphan = std::make_shared<ui::ViewController>();
    for (auto source : {VDImageSourceTypeCamera, VDImageSourceTypePhotoLibrary, VDImageSourceTypeDocumentPicker,
                        VDImageSourceTypeImage}) {
        s.endings.clear();
        s.helper->presentPickerFomRect(ui::Rect(), nullptr, orphan, source, grey(64, 64), nullptr, s.completion());
        ASSERT_EQ(1u, s.endings.size()) << source;
        EXPECT_FALSE(s.endings.front().success);
        EXPECT_FALSE(s.endings.front().error);
        EXPECT_FALSE(s.helper->roadUnderWay());
    }
    s.endings.clear();
    s.helper->presentPickerWithImage(grey(64, 64), nullptr, nullptr, s.completion());
    EXPECT_EQ(1u, s.endings.size());
    EXPECT_EQ(nullptr, s.parent->presentedViewController());
}

TEST(ImageImportHelperTest, CameraAndLibraryWithoutTheirScreensEndNoWithTheCause) {
    Scene s;
    for (auto source : {VDImageSourceTypeCamera, VDImageSourceTypePhotoLibrary}) {
        s.endings.clear();
        s.helper->presentPickerFomRect(ui::Rect(10, 10, 20, 20), s.parent, source, nullptr, s.completion());
        s.expectEndedOnce(false, "no factory");
        ASSERT_TRUE(s.endings.front().error);
        EXPECT_EQ(kVDImageImportSourceUnavailableError, s.endings.front().error->code);
        EXPECT_EQ(nullptr, s.parent->presentedViewController());
    }
}

TEST(ImageImportHelperTest, EachWayOutOfAPictureSourceWithoutAPictureEndsNoOnce) {
    Scene s;
    std::shared_ptr<StandInSource> screen;
    VDImageImportHelper::setPictureSourceFactory([&](VDImageSourceType) {
        screen = std::make_shared<StandInSource>();
        return screen;
    });
    struct Case {
        const char* name;
        std::function<void()> leave;
    } cases[] = {
        {"cancelled",
         [&] {
             screen->answer({VDPictureSourceAnswer::Kind::Cancelled, nullptr});
         }},
        {"popover dismissed",
         [&] {
             screen->answer({VDPictureSourceAnswer::Kind::PopoverDismissed, nullptr});
         }},
        // Camera access denied: the screen is dismissed without a word.
        {"left without answer", [&] { s.parent->dismissViewControllerAnimated(true); }},
        {"answered twice",
         [&] {
             screen->answer({VDPictureSourceAnswer::Kind::Cancelled, nullptr});
             screen->answer({VDPictureSourceAnswer::Kind::Cancelled, nullptr});
         }},
    };
    for (const Case& c : cases) {
        s.endings.clear();
        s.helper->presentPickerFomBarButtonItem(nullptr, s.parent, VDImageSourceTypeCamera, nullptr, s.completion());
        s.driver->advance(1.0);
        ASSERT_EQ(screen.get(), s.parent->presentedViewController()) << c.name;
        EXPECT_TRUE(s.helper->roadUnderWay()) << c.name;
        c.leave();
        s.expectEndedOnce(false, c.name);
        EXPECT_FALSE(s.endings.front().error) << c.name;
        EXPECT_EQ(nullptr, s.parent->presentedViewController()) << c.name;
    }
}

TEST(ImageImportHelperTest, APictureFromASourceGoesToThePreparationScreenWhoseCancelEndsNo) {
    Scene s;
    std::shared_ptr<StandInSource> screen;
    VDImageImportHelper::setPictureSourceFactory([&](VDImageSourceType) {
        screen = std::make_shared<StandInSource>();
        return screen;
    });
    s.helper->presentPickerFomRect(ui::Rect(), s.parent, VDImageSourceTypePhotoLibrary, nullptr, s.completion());
    s.driver->advance(1.0);
    screen->answer({VDPictureSourceAnswer::Kind::Picture, grey(640, 480)});
    s.driver->advance(1.0);
    auto preparation = s.helper->preparationViewController();
    ASSERT_TRUE(preparation);
    EXPECT_TRUE(s.endings.empty());
    ASSERT_TRUE(preparation->context());
    // The preparation and the page detection after it run on workers: they end, and the screen shows the picture,
    // before the test does, so that no image work is left running while the process exits.
    auto context = preparation->context();
    EXPECT_TRUE(fnd::MainLoop::runUntil(
        [&] {
            return (context->prepared() && !preparation->activityIndicatorVisible()) || context->preparationError();
        },
        30));
    preparation->cancelAction();
    s.expectEndedOnce(false, "cancel");
    EXPECT_FALSE(s.endings.front().error);
    EXPECT_EQ(nullptr, s.parent->presentedViewController());
}

TEST(ImageImportHelperTest, PickedFilesEndWithTheArchiveOrAnErrorNamingTheFile) {
    Scene s;
    const auto folder = temporaryFolder();
    const auto archive = folder / "notes.vindelpack";
    std::ofstream(archive) << "PK";
    const auto text = folder / "letter.png";
    std::ofstream(text) << "Dear reader, this is no picture.";
    const auto truncated = folder / "cut.jpg";
    std::ofstream(truncated, std::ios::binary) << std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10);
    // 20,000 x 100: its header alone is enough to refuse it.
    const auto wide = folder / "banner.png";
    {
        auto destination = gfx::ImageDestination::createWithPath(wide.string(), "public.png", 1);
        ASSERT_TRUE(destination);
        destination->addImage(grey(20000, 100)->CGImage(), {});
        ASSERT_TRUE(destination->finalize());
    }
    struct Case {
        const char* name;
        std::filesystem::path file;
        bool allowArchive;
        bool success;
    } cases[] = {
        {"archive allowed", archive, true, true},   {"archive not allowed", archive, false, false},
        {"text named .png", text, false, false},    {"truncated JPEG", truncated, false, false},
        {"20,000 pixels wide", wide, false, false},
    };
    for (const Case& c : cases) {
        s.endings.clear();
        s.helper->setAllowsVindelArchive(c.allowArchive);
        // A road under way (number 3 presents nothing), then the pick arrives as the document picker hands it.
        s.helper->presentPickerFomRect(
            ui::Rect(), nullptr, s.parent, static_cast<VDImageSourceType>(3), nullptr,
            [](const gfx::ImageHandle&, const fnd::Data&, const fnd::Data&, VDImageProcessingFinish) {},
            s.completion());
        s.helper->handlePickedFile(c.file);
        s.expectEndedOnce(c.success, c.name);
        const ImportEnding& e = s.endings.front();
        EXPECT_FALSE(e.hasPage) << c.name;
        if (c.success) {
            ASSERT_TRUE(e.result.archiveURL) << c.name;
            EXPECT_EQ(c.file, *e.result.archiveURL);
            EXPECT_FALSE(e.error);
        } else {
            ASSERT_TRUE(e.error) << c.name;
            EXPECT_NE(std::string::npos, e.error->localizedDescription().find(c.file.string()))
                << c.name << ": " << e.error->localizedDescription();
        }
        EXPECT_EQ(nullptr, s.parent->presentedViewController()) << c.name;
    }
    std::filesystem::remove_all(folder);
}

TEST(ImageImportHelperTest, TheDocumentPickerEndsWithACancelOrTheArchivePickedFromIt) {
    Scene s;
    const auto folder = temporaryFolder();
    std::ofstream(folder / "notes.vindelpack") << "PK";
    ::setenv("VINDEL_DOCUMENTS", folder.c_str(), 1);
    for (bool cancel : {true, false}) {
        s.endings.clear();
        s.helper->setAllowsVindelArchive(true);
        s.helper->presentPickerFomRect(ui::Rect(), s.parent, VDImageSourceTypeDocumentPicker, nullptr, s.completion());
        s.driver->advance(1.0);
        auto* picker = dynamic_cast<ui::DocumentPickerViewController*>(s.parent->presentedViewController());
        ASSERT_TRUE(picker);
        EXPECT_EQ(2u, picker->documentTypes().size());
        if (cancel) {
            picker->cancel();
        } else {
            picker->setFolder(folder);
            picker->pickFile("notes.vindelpack");
        }
        s.expectEndedOnce(!cancel, cancel ? "cancel" : "archive");
        if (!cancel) {
            // The copy the picker made in the Inbox, which is the caller's to remove.
            ASSERT_TRUE(s.endings.front().result.archiveURL);
            const auto copy = *s.endings.front().result.archiveURL;
            EXPECT_EQ(ui::DocumentPickerViewController::inboxFolder(), copy.parent_path());
            EXPECT_EQ(".vindelpack", copy.extension().string());
            std::filesystem::remove(copy);
        }
        EXPECT_EQ(nullptr, s.parent->presentedViewController());
    }
    ::unsetenv("VINDEL_DOCUMENTS");
    std::filesystem::remove_all(folder);
}

namespace {

gfx::ImageHandle decodedPicture(const std::filesystem::path& file) {
    std::optional<fnd::Error> error;
    auto bitmap = VDDecodePictureForPreparation(file, &error);
    EXPECT_TRUE(bitmap) << file << ": " << (error ? error->localizedDescription() : "no picture");
    return bitmap ? gfx::Image::withCGImage(bitmap, 1.0, gfx::ImageOrientation::Up) : nullptr;
}

// The part of the picture's area that the crop quadrilateral covers (shoelace formula).
double coveredShare(const VDImagePreparationContext& context) {
    const auto points = context.cropFrame().points;
    double twiceArea = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& a = points[i];
        const auto& b = points[(i + 1) % 4];
        twiceArea += a.x * b.y - b.x * a.y;
    }
    const gfx::Size size = context.sourcePixelSize();
    return std::abs(twiceArea) / 2 / (size.width * size.height);
}

} // namespace

TEST(ImageImportHelperTest, APictureOpensCroppedToThePageFoundInItOrWholeWithoutOne) {
    struct Case {
        const char* name;
        gfx::ImageHandle picture;
        bool page;
    } cases[] = {
        {"the sample page on its table", decodedPicture(VINDEL_SAMPLE_PICTURE), true},
        {"a photographed page",
         decodedPicture(std::filesystem::path(VINDEL_TESTDATA_DIR) / "pages" / "jscanify-test6.jpg"), true},
        {"an even picture", grey(640, 480), false},
    };
    for (const Case& c : cases) {
        Scene s;
        std::vector<bool> told;
        s.helper->setPictureShownHandler([&](bool croppedToPage) { told.push_back(croppedToPage); });
        s.helper->presentPickerWithImage(c.picture, s.parent, nullptr, s.completion());
        auto preparation = s.helper->preparationViewController();
        ASSERT_TRUE(preparation) << c.name;
        // The picture shows once the screen has slid in.
        s.driver->advance(0.5);
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return !told.empty(); }, 60)) << c.name;
        s.driver->advance(0.5);
        EXPECT_EQ(told, std::vector<bool>{c.page}) << c.name << ": told once, with what the frame is";
        const auto& context = *preparation->context();
        // The frame is the detector's page exactly; only a picture without one keeps the whole picture.
        EXPECT_EQ(preparation->preparationView()->pageFrameDetected(), c.page) << c.name;
        EXPECT_EQ(context.hasFullImageFrame(), !c.page) << c.name;
        if (c.page) {
            const VDCropFrame taken = context.cropFrame();
            ASSERT_TRUE(preparation->preparationView()->setCropFrameToDetectedPageFrame());
            EXPECT_EQ(taken, context.cropFrame()) << c.name;
            EXPECT_LT(coveredShare(context), 0.9) << c.name << ": the table around the page is left out";
        }
        preparation->cancelAction();
        s.expectEndedOnce(false, c.name);
    }
}
