// Failures on the road from a picture to a note end it at once with a message: a picture too small to hold a page
// is refused before any work starts, and a step whose work throws on a queue fails the import instead of leaving it
// waiting until the program gives up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "Foundation/MainLoop.h"
#include "Foundation/Tests/TestFolders.h"
#include "Graphics/Bitmap.h"
#include "Graphics/ImageIO.h"
#include "ProgramRun.h"
#include "VDImageImport.h"

namespace {

namespace fs = std::filesystem;

gfx::ImageRef greyPicture(std::size_t width, std::size_t height) {
    auto bitmap = gfx::Bitmap::create(width, height, 8, gfx::kAlphaNone, gfx::ColorSpace::createDeviceGray());
    for (std::size_t y = 0; y < height; ++y) {
        std::fill_n(bitmap->mutableBytes() + y * bitmap->bytesPerRow(), width, std::uint8_t(200));
    }
    return bitmap;
}

} // namespace

TEST(RoadFailure, APictureTooSmallToHoldAPageIsRefusedAtOnceWithStatusOne) {
    const fs::path folder = fnd::test::freshTestFolder("vindel-road-failure");
    fs::create_directories(folder);
    struct Case {
        std::size_t width, height;
    } cases[] = {{1, 1}, {3, 3}, {4000, 1}};
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.width) + " x " + std::to_string(c.height);
        SCOPED_TRACE(size);
        const fs::path picture = folder / ("tiny-" + std::to_string(c.width) + "x" + std::to_string(c.height) + ".png");
        auto destination = gfx::ImageDestination::createWithPath(picture.string(), "public.png", 1);
        ASSERT_TRUE(destination);
        destination->addImage(greyPicture(c.width, c.height), {});
        ASSERT_TRUE(destination->finalize());

        // Were the refusal left to the end of the wait, the run would say that the note was not made in time.
        const VDProgramRun run =
            VDRunProgram(folder / ("sandbox-" + size), {"-VDServiceWaitTimeout", "30", picture.string()});
        EXPECT_EQ(1, run.status) << run.output << run.errors;
        EXPECT_NE(std::string::npos, run.errors.find("too small to hold a page: " + size)) << run.errors;
        EXPECT_EQ(std::string::npos, run.errors.find("in time")) << run.errors;
        EXPECT_EQ(std::string::npos, run.errors.find("dropped")) << run.errors;
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// Files that cannot be taken as pictures end the run with status 1 and a sentence that says why, never an error's
// domain and code: a file too large is refused from its size before any of it is read, one without read permission
// says so, a picture too small to hold a page says its size.
TEST(RoadFailure, PictureFilesThatCannotBeTakenSayWhy) {
    const fs::path folder = fnd::test::freshTestFolder("vindel-road-files");
    fs::create_directories(folder);
    // Sparse: 300 MB that take no room on the disk.
    std::ofstream(folder / "huge.jpg", std::ios::binary) << "\xff\xd8\xff";
    fs::resize_file(folder / "huge.jpg", 300u << 20);
    auto destination = gfx::ImageDestination::createWithPath((folder / "tiny.jpg").string(), "public.jpeg", 1);
    ASSERT_TRUE(destination);
    destination->addImage(greyPicture(3, 3), {});
    ASSERT_TRUE(destination->finalize());
    fs::copy_file(folder / "tiny.jpg", folder / "locked.jpg");
    fs::permissions(folder / "locked.jpg", fs::perms::none);
    struct Case {
        const char* name;
        const char* said;
    } cases[] = {
        {"huge.jpg", "is 300 MB, larger than the 256 MB a picture may take"},
        {"tiny.jpg", "too small to hold a page: 3 x 3"},
        {"locked.jpg", "locked.jpg cannot be read: Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "locked.jpg" && ::geteuid() == 0) {
            continue; // permissions do not hold the superuser back
        }
        const VDProgramRun run = VDRunProgram(folder / "sandbox", {"--headless", (folder / c.name).string()});
        EXPECT_EQ(1, run.status) << run.output << run.errors;
        // The program's own last word, not the log's.
        const auto said = run.errors.rfind("vindel: ");
        ASSERT_NE(std::string::npos, said) << run.errors;
        const std::string line = run.errors.substr(said);
        EXPECT_NE(std::string::npos, line.find(c.said)) << line;
        EXPECT_EQ(std::string::npos, line.find("Domain=")) << line;
    }
    std::error_code ignored;
    fs::permissions(folder / "locked.jpg", fs::perms::owner_all, ignored);
    fs::remove_all(folder, ignored);
}

TEST(RoadFailure, AProcessingStepThatThrowsFailsTheImportWithItsReason) {
    auto import = VDImageImport::create();
    bool ended = false, succeeded = true;
    std::optional<fnd::Error> failure;
    import->runWithPicture(
        gfx::Image::withCGImage(greyPicture(200, 160)),
        [](const gfx::ImageHandle&, const fnd::Data&, const fnd::Data&, VDImageProcessingFinish) {
            throw std::runtime_error("the store refused the note");
},
        [&](bool success, const gfx::ImageHandle&, const std::optional<fnd::Data>&, const std::optional<fnd::Data>&,
            const VDImageImportResult&, const std::optional<fnd::Error>& error) {
    ended = true;
    succeeded = success;
    failure = error;
        });
ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return ended; }, 60)) << "the import never ended";
EXPECT_FALSE(succeeded);
ASSERT_TRUE(failure);
EXPECT_NE(std::string::npos, failure->localizedDescription().find("the store refused the note"))
    << failure->description();
}
