// The program's note road end to end: `vindel <picture>` in an empty sandbox leaves the note's three files in the
// local store, and the page is an 8-bit grey PNG whose paper is white; a picture without a page is used whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "Foundation/JSON.h"
#include "Foundation/Tests/TestFolders.h"
#include "Graphics/Bitmap.h"
#include "Graphics/ImageIO.h"
#include "ProgramRun.h"

namespace {

fnd::Data readRoadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return fnd::Data(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the program on a picture with the sandbox at `sandbox`; standard output and error together.
VDProgramRun runRoadProgram(const std::filesystem::path& sandbox, const std::filesystem::path& picture) {
    return VDRunProgram(sandbox, {picture.string()}, VDProgramErrors::InOutput);
}

class NoteRoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fnd::test::freshTestFolder("vindel-road");
        std::filesystem::create_directories(root_);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    // The files of the one note in the local store, checked for their names: "<yyyyMMdd-XXXX>-image.png" etc.
    std::string onlyNotePrefix() {
        const auto notes = root_ / "sandbox/Documents/Note Stores/Local.notestore/Notes";
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(notes)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(3u, names.size());
        if (names.size() != 3) {
            return {};
        }
        const std::regex image(R"((\d{8}-[0-9A-F]{4})-image\.png)");
        std::smatch match;
        EXPECT_TRUE(std::regex_match(names[0], match, image)) << names[0];
        const std::string prefix = match.size() > 1 ? match[1].str() : std::string();
        EXPECT_EQ(prefix + "-meta.json", names[1]);
        EXPECT_EQ(prefix + "-thumb.jpg", names[2]);
        return prefix;
    }

    std::filesystem::path root_;
};

gfx::ImageRef readPicture(const std::filesystem::path& path) {
    auto source = gfx::ImageSource::createWithPath(path.string());
    return source ? source->createImageAtIndex(0) : nullptr;
}

// An 8-bit grey page whose width is a multiple of 4 and most of whose pixels are paper white.
void expectWhiteGreyPage(const std::filesystem::path& png) {
    const gfx::ImageRef page = readPicture(png);
    ASSERT_TRUE(page) << png;
    EXPECT_EQ(1u, page->numberOfColorComponents());
    EXPECT_EQ(8u, page->bitsPerPixel());
    EXPECT_EQ(0u, page->width() % 4);
    std::size_t white = 0;
    for (std::size_t y = 0; y < page->height(); ++y) {
        for (std::size_t x = 0; x < page->width(); ++x) {
            white += page->row(y)[x] >= 250 ? 1 : 0;
        }
    }
    EXPECT_GT(static_cast<double>(white) / static_cast<double>(page->width() * page->height()), 0.85)
        << "the paper is white";
}

} // namespace

TEST_F(NoteRoadTest, SamplePictureBecomesACroppedWhitePageInTheLocalStore) {
    const VDProgramRun run = runRoadProgram(root_ / "sandbox", VINDEL_SAMPLE_PICTURE);
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("Sandbox: " + (root_ / "sandbox").string())) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("A page was found")) << run.output;

    const std::string prefix = onlyNotePrefix();
    ASSERT_FALSE(prefix.empty());
    const auto notes = root_ / "sandbox/Documents/Note Stores/Local.notestore/Notes";
    for (const char* suffix : {"-image.png", "-thumb.jpg", "-meta.json"}) {
        EXPECT_NE(std::string::npos, run.output.find((notes / (prefix + suffix)).string())) << run.output;
    }
    expectWhiteGreyPage(notes / (prefix + "-image.png"));
    // The page is the sheet, not the table: its proportions are a sheet's (the sample's page is about 1 x 1.4).
    const gfx::ImageRef page = readPicture(notes / (prefix + "-image.png"));
    ASSERT_TRUE(page);
    const double aspect = static_cast<double>(page->height()) / static_cast<double>(page->width());
    EXPECT_GT(aspect, 1.2);
    EXPECT_LT(aspect, 1.6);
    EXPECT_TRUE(readPicture(notes / (prefix + "-thumb.jpg")));
    const auto meta = fnd::jsonFromData(readRoadFile(notes / (prefix + "-meta.json")));
    EXPECT_TRUE(meta && meta->isDictionary());
    // "Create Note" was recorded, analytics being on by default.
    const auto analytics = root_ / "sandbox/Library/Application Support/Analytics";
    std::string hits;
    if (std::filesystem::is_directory(analytics)) {
        for (const auto& entry : std::filesystem::directory_iterator(analytics)) {
            const fnd::Data data = readRoadFile(entry.path());
            hits.append(data.begin(), data.end());
        }
    }
    EXPECT_NE(std::string::npos, hits.find("Create Note"));
}

TEST_F(NoteRoadTest, PictureWithoutAPageIsUsedWhole) {
    // Light paper filling the whole picture, a little uneven, with a few strokes and no edge to find.
    constexpr std::size_t kWidth = 1200, kHeight = 900;
    auto picture = gfx::Bitmap::create(kWidth, kHeight, 24, gfx::kAlphaNone, gfx::ColorSpace::createSRGB());
    for (std::size_t y = 0; y < kHeight; ++y) {
        std::uint8_t* row = picture->mutableBytes() + y * picture->bytesPerRow();
        for (std::size_t x = 0; x < kWidth; ++x) {
            const bool stroke =
                (y >= 300 && y < 306 && x >= 200 && x < 900) || (y >= 500 && y < 506 && x >= 220 && x < 700);
            const auto paper = static_cast<std::uint8_t>(200 + 30 * x / kWidth);
            row[x * 3] = row[x * 3 + 1] = stroke ? 40 : paper;
            row[x * 3 + 2] = stroke ? 40 : static_cast<std::uint8_t>(paper - 5);
        }
    }
    const auto path = root_ / "plain.png";
    auto destination = gfx::ImageDestination::createWithPath(path.string(), "public.png", 1);
    ASSERT_TRUE(destination);
    destination->addImage(picture, {});
    ASSERT_TRUE(destination->finalize());

    const VDProgramRun run = runRoadProgram(root_ / "sandbox", path);
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("whole picture")) << run.output;
    const std::string prefix = onlyNotePrefix();
    ASSERT_FALSE(prefix.empty());
    const auto png = root_ / "sandbox/Documents/Note Stores/Local.notestore/Notes" / (prefix + "-image.png");
    expectWhiteGreyPage(png);
    const gfx::ImageRef page = readPicture(png);
    ASSERT_TRUE(page);
    EXPECT_NEAR(double(kWidth) / double(kHeight), double(page->width()) / double(page->height()), 0.02)
        << "the whole picture";
}

TEST_F(NoteRoadTest, FailuresArePrintedAndEndTheProgramWithAnError) {
    const auto notAPicture = root_ / "notes.txt";
    {
        FILE* file = std::fopen(notAPicture.string().c_str(), "w");
        ASSERT_TRUE(file);
        std::fputs("not a picture\n", file);
        std::fclose(file);
    }
    struct Case {
        std::filesystem::path picture;
        std::string cause;
    };
    const Case cases[] = {{root_ / "missing.jpg", "No such picture"}, {notAPicture, "Not a picture"}};
    for (const Case& c : cases) {
        const VDProgramRun run = runRoadProgram(root_ / "sandbox", c.picture);
        EXPECT_NE(0, run.status) << run.output;
        EXPECT_NE(std::string::npos, run.output.find(c.cause)) << run.output;
    }
}

// Pictures whose headers promise more than the program takes, or whose data stops short, are refused from what
// the file itself says: at once, with status 1, naming the file and the cause, and no note is made.
TEST_F(NoteRoadTest, OversizedOrTruncatedPicturesAreRefusedNamingTheFileAndTheCause) {
    const fnd::Data sample = readRoadFile(VINDEL_SAMPLE_PICTURE);
    ASSERT_GT(sample.size(), 1000u);
    // The frame header (SOF0) with its height and width replaced, and the offset just past the scan header.
    std::size_t frame = 0, scan = 0;
    for (std::size_t i = 2; i + 9 < sample.size() && !scan; ++i) {
        if (sample[i] == 0xFF && sample[i + 1] == 0xC0) {
            frame = i;
        } else if (sample[i] == 0xFF && sample[i + 1] == 0xDA) {
            scan = i + 2 + ((std::size_t(sample[i + 2]) << 8) | sample[i + 3]);
        }
    }
    ASSERT_TRUE(frame && scan);
    fnd::Data huge = sample;
    huge[frame + 5] = huge[frame + 7] = 60000 >> 8;
    huge[frame + 6] = huge[frame + 8] = 60000 & 0xFF;
    struct Case {
        const char* name;
        fnd::Data data;
        std::string cause;
    };
    const Case cases[] = {
        {"huge.jpg", fnd::Data(huge.begin(), huge.begin() + static_cast<std::ptrdiff_t>(scan + 600)),
         "60000 x 60000 pixels, larger than 16384 pixels on a side"},
        {"cut.jpg", fnd::Data(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(sample.size() / 2)),
         "ends early"},
        {"no-image-data.jpg", fnd::Data(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(scan)),
         "ends early"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = root_ / c.name;
        {
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(c.data.data()), static_cast<std::streamsize>(c.data.size()));
        }
        const VDProgramRun run = runRoadProgram(root_ / "sandbox", path);
        EXPECT_EQ(1, run.status) << run.output;
        EXPECT_NE(std::string::npos, run.output.find("Not a picture that can be read: " + path.string())) << run.output;
        EXPECT_NE(std::string::npos, run.output.find(c.cause)) << run.output;
        const auto notes = root_ / "sandbox/Documents/Note Stores/Local.notestore/Notes";
        EXPECT_TRUE(!std::filesystem::exists(notes) || std::filesystem::is_empty(notes));
    }
}

// A local store that cannot write into its folder (read-only here; a full disk alike) ends the run at once: its
// cause is said, the note is told as kept by the store with where it waits, and once the folder can be written
// again a run of the same picture waits for that note (written at that run's start) instead of making a second one.
TEST_F(NoteRoadTest, ANoteTheStoreCannotWriteIsToldAsKeptAndARetryMakesNoSecondNote) {
    const auto sandbox = root_ / "sandbox";
    ASSERT_EQ(VDRunProgram(sandbox, {"--list-notes"}).status, 0) << "the store's folders are made";
    const auto notes = sandbox / "Documents/Note Stores/Local.notestore/Notes";
    {
        VDReadOnlyFolder readOnly(notes);
        if (!readOnly.refusing()) {
            GTEST_SKIP() << "no folder can be made read-only here";
        }
        // Were the wait left to its bound, the run would end after it saying that the note was not pushed in time.
        const VDProgramRun run =
            VDRunProgram(sandbox, {"-VDServiceWaitTimeout", "30", "--headless", VINDEL_SAMPLE_PICTURE});
        EXPECT_EQ(run.status, 1) << run.output << run.errors;
        for (const std::string& said :
             {std::string("vindel: The note is kept by the local store, not written into its folder: "),
              "this program must be allowed to write in the folder " + notes.string(),
              "It waits in " + (notes.parent_path() / "Transient").string() + " and goes to " + notes.string(),
              std::string("Running vindel on this picture again waits for this note")}) {
            EXPECT_NE(std::string::npos, run.errors.find(said)) << said << "\n" << run.errors;
        }
        EXPECT_EQ(std::string::npos, run.errors.find("in time")) << run.errors;
        EXPECT_TRUE(std::filesystem::is_empty(notes));
    }
    const VDProgramRun retry = VDRunProgram(sandbox, {"--headless", VINDEL_SAMPLE_PICTURE});
    EXPECT_EQ(retry.status, 0) << retry.output << retry.errors;
    EXPECT_NE(std::string::npos, retry.output.find("no second note is made")) << retry.output;
    const std::string prefix = onlyNotePrefix();
    EXPECT_NE(std::string::npos, retry.output.find("Note " + prefix + " in the local store:")) << retry.output;
}

TEST(NoteRoadHelpTest, HelpListsLaunchArgumentsAndDocuments) {
    const VDProgramRun run = VDRunProgram(std::filesystem::temp_directory_path() / "vindel-help-unused", {"--help"},
                                          VDProgramErrors::InOutput);
    EXPECT_EQ(0, run.status);
    for (const char* text : {"-Log", "VDServiceWaitTimeout", "picture", "VINDEL_SANDBOX"}) {
        EXPECT_NE(std::string::npos, run.output.find(text)) << text;
    }
}
