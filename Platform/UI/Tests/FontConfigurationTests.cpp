// Where the font configuration is written: "Fonts" of the caches folder, private to the user, and never through a
// symbolic link that someone else could have planted there.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Foundation/Sandbox.h"
#include "UI/Font.h"

namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

unsigned permissions(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class FontConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("vindel-fontconf-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        caches_ = root_ / "Caches";
        elsewhere_ = root_ / "elsewhere";
        fs::create_directories(caches_);
        fs::create_directories(elsewhere_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    fs::path root_;
    fs::path caches_;
    fs::path elsewhere_; // a folder someone else would like us to write into
};

} // namespace

TEST_F(FontConfigurationTest, WrittenIntoAPrivateFolderOfTheCaches) {
    fs::create_directories(caches_ / "Fonts");
    fs::permissions(caches_ / "Fonts", fs::perms::all); // left open by an earlier run: closed again
    const auto conf = ui::writeFontConfiguration(caches_, "/fonts/a&b");
    ASSERT_TRUE(conf);
    EXPECT_EQ(caches_ / "Fonts" / "fonts.conf", *conf);
    EXPECT_EQ(0700u, permissions(caches_ / "Fonts"));
    EXPECT_EQ(0700u, permissions(caches_ / "Fonts" / "cache"));
    const std::string text = readText(*conf);
    EXPECT_NE(std::string::npos, text.find("<dir>/fonts/a&amp;b</dir>")) << text;
    EXPECT_NE(std::string::npos, text.find("<cachedir>" + (caches_ / "Fonts" / "cache").string() + "</cachedir>"));
    // Written again by the next process, over the same file, and nothing else is left in the folder.
    ASSERT_TRUE(ui::writeFontConfiguration(caches_, "/fonts"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(caches_ / "Fonts")) {
        ++entries;
    }
    EXPECT_EQ(2u, entries); // fonts.conf and cache
}

TEST_F(FontConfigurationTest, PlantedLinksAndFilesAreRefusedAndNothingIsWrittenThroughThem) {
    struct Case {
        const char* what;
        void (*plant)(const fs::path& caches, const fs::path& elsewhere);
    };
    const Case cases[] = {
        {"the folder is a link",
         [](const fs::path& caches, const fs::path& elsewhere) {
             fs::create_directory_symlink(elsewhere, caches / "Fonts");
         }},
        {"the folder is a file",
         [](const fs::path& caches, const fs::path&) { std::ofstream(caches / "Fonts") << "x"; }},
        {"its cache is a link",
         [](const fs::path& caches, const fs::path& elsewhere) {
             fs::create_directories(caches / "Fonts");
             fs::create_directory_symlink(elsewhere, caches / "Fonts" / "cache");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(caches_);
        fs::create_directories(caches_);
        c.plant(caches_, elsewhere_);
        EXPECT_FALSE(ui::writeFontConfiguration(caches_, "/fonts"));
        EXPECT_TRUE(fs::is_empty(elsewhere_));
    }

    // A link planted under the name the file is first written to is replaced, not followed.
    fs::remove_all(caches_);
    fs::create_directories(caches_ / "Fonts");
    const fs::path victim = elsewhere_ / "victim";
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, caches_ / "Fonts" / ("fonts.conf." + std::to_string(::getpid())));
    ASSERT_TRUE(ui::writeFontConfiguration(caches_, "/fonts"));
    EXPECT_EQ("keep", readText(victim));
    EXPECT_FALSE(fs::is_symlink(caches_ / "Fonts" / "fonts.conf"));
}

TEST(FontConfiguration, TheProgramsConfigurationIsNotInASharedFolder) {
    ui::ensureFontConfiguration();
    const char* file = std::getenv("FONTCONFIG_FILE");
    ASSERT_NE(file, nullptr);
    const fs::path conf(file);
    EXPECT_EQ("fonts.conf", conf.filename());
    // Either the sandbox's caches or a folder made for this process alone: private to the user.
    EXPECT_EQ(0700u, permissions(conf.parent_path()));
    EXPECT_FALSE(fs::is_symlink(conf.parent_path()));
}
