/*
 * Drives an image picker over a temporary folder and checks how a completion handler is attached,
 * called and released. The fixture fills the folder with one real picture and several entries that
 * must be left out or refused. A successful pick or a cancel calls the handler once and frees the
 * delegate slot; a file that can't be read as a picture leaves the handler attached.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Foundation/Error.h"
#include "Graphics/ImageIO.h"
#include "MorvUI/UIImagePickerControllerAdditions.h"
#include "UI/AlertController.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

using namespace ui;
namespace fs = std::filesystem;

namespace {

// Does nothing when called; it is there to occupy the delegate slot.
class OwnDelegate : public ImagePickerControllerDelegate {
public:
    void imagePickerControllerDidFinishPickingMediaWithInfo(ImagePickerController&,
                                                            const ImagePickerMediaInfo&) override {}
    void imagePickerControllerDidCancel(ImagePickerController&) override {}
};

class SystemPickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's folders.
        // What an earlier process with the same id left behind is removed first.
        folder = fs::temp_directory_path() / ("vindel-system-picker-" + std::to_string(getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        fnd::Data png;
        auto destination = gfx::ImageDestination::createWithData(&png, gfx::kUTTypePNG, 1);
        // 4 by 2 pixels of 4 bytes each make the 32 bytes; the handler test later checks the 4 by
        // 2 size.
        destination->addImage(gfx::makeRGBAImage(4, 2, std::vector<std::uint8_t>(32, 255)), {});
        ASSERT_TRUE(destination->finalize());
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the picker looks at the folder.
        std::ofstream(folder / "page.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        // This has a picture's extension but not its content, so it is listed and fails only when
        // picked. The text file, the pipe and the symbolic link must not be listed, the last two
        // despite their ".png" names.
        std::ofstream(folder / "broken.jpg") << "not a picture";
        std::ofstream(folder / "notes.txt") << "text";
        ::mkfifo((folder / "pipe.png").c_str(), 0600);
        fs::create_symlink(folder / "page.png", folder / "link.png");
        picker->setFolder(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    fs::path folder;
    std::shared_ptr<ImagePickerController> picker = std::make_shared<ImagePickerController>();
};

} // namespace

TEST_F(SystemPickerTest, AHandlerHearsOnePickThenCanBeSetAgain) {
    std::vector<std::pair<bool, std::string>> calls;
    auto handler = [&](bool picked, const std::optional<ImagePickerMediaInfo>& info) {
        // A call without info is recorded as an empty string, which keeps it apart from a pick.
        calls.emplace_back(picked, info ? info->mediaType + " " + info->imageURL : "");
        if (info) {
            EXPECT_EQ(info->originalImage->size(), (Size{4, 2}));
        }
    };
    // Pictures only, regular files only.
    auto listed = picker->listedFiles();
    // Sorted so that the check doesn't depend on the order in which the folder is read.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<fs::path>{"broken.jpg", "page.png"}));

    ex_setCompletionHandler(*picker, handler);
    ASSERT_TRUE(picker->delegate());
    picker->pickFile("page.png");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].first);
    EXPECT_EQ(calls[0].second, "public.image file://" + (folder / "page.png").string());
    // The slot is free after the pick. That is what lets the handler be set again below, as an
    // occupied slot is refused.
    EXPECT_FALSE(picker->delegate());
    picker->pickFile("page.png"); // nobody listens any more
    EXPECT_EQ(calls.size(), 1u);

    ex_setCompletionHandler(*picker, handler);
    picker->cancel();
    ASSERT_EQ(calls.size(), 2u);
    // A cancel also counts as the one call: it reports false and releases the delegate as a pick
    // does.
    EXPECT_FALSE(calls[1].first);
    EXPECT_FALSE(picker->delegate());
}

TEST_F(SystemPickerTest, MisuseIsRefused) {
    auto own = std::make_shared<OwnDelegate>();
    picker->setDelegate(own);
    try {
        ex_setCompletionHandler(*picker, [](bool, const auto&) {});
        // Reached only when nothing was thrown, so a silent return fails the test.
        FAIL();
    } catch (const fnd::Exception& e) {
        EXPECT_EQ(e.name(), fnd::kInternalInconsistencyException);
        EXPECT_EQ(e.reason(), "self.delegate != nil");
    }
    // The refused call must leave the existing delegate in place.
    EXPECT_EQ(picker->delegate(), own);
    // Empties the slot so that the occupied-delegate check can't be what raises next.
    picker->clearDelegate();
    try {
        ex_setCompletionHandler(*picker, nullptr);
        FAIL();
    } catch (const fnd::Exception& e) {
        EXPECT_EQ(e.name(), fnd::kInvalidArgumentException);
        EXPECT_EQ(e.reason(), "handler == nil");
    }
}

TEST_F(SystemPickerTest, AFileThatIsNoPictureIsRefusedWithAnAlert) {
    // The picker has to be presented from a controller in a visible window, because the refusal is
    // itself shown as an alert on top of the picker. The driver is advanced after each step to let
    // the presentation finish.
    auto window = View::make<Window>(Rect(0, 0, 375, 667));
    TestDriver driver{window};
    auto root = std::make_shared<ViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    int calls = 0;
    ex_presentModallyInViewController(picker, *root, false, [&](bool, const auto&) { ++calls; });
    driver.advance(0.5);
    EXPECT_EQ(root->presentedViewController(), picker.get());
    picker->pickFile("broken.jpg");
    driver.advance(0.5);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(dynamic_cast<AlertController*>(picker->presentedViewController()));
    // The handler is still attached and unused, so a later pick or cancel can reach it.
    EXPECT_TRUE(picker->delegate());
    window->setRootViewController(nullptr);
}
