#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Foundation/Sandbox.h"
#include "StringAdditions.h"

namespace {

class SandboxFolders : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("string-additions-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        fnd::Sandbox::setRoot(root_);
    }
    void TearDown() override {
        fnd::Sandbox::setRoot({});
        std::filesystem::remove_all(root_);
    }
    std::filesystem::path root_;
};

} // namespace

TEST_F(SandboxFolders, StandardFoldersLieUnderTheSandboxRoot) {
    struct Case {
        std::optional<std::string> (*function)();
        std::filesystem::path expected;
    };
    const Case cases[] = {
        {ex_documentsFolderPath, "Documents"}, {ex_cachesFolderPath, "Library/Caches"},
        {ex_libraryFolderPath, "Library"},     {ex_applicationSupportFolderPath, "Library/Application Support"},
        {ex_pathToMoviesFolder, "Movies"},     {ex_pathToPicturesFolder, "Pictures"},
        {ex_pathToDesktopFolder, "Desktop"},
    };
    for (const Case& c : cases) {
        const auto path = c.function();
        ASSERT_TRUE(path.has_value()) << c.expected;
        EXPECT_EQ(std::filesystem::path(*path), root_ / c.expected);
        EXPECT_TRUE(std::filesystem::is_directory(*path)) << *path;
    }
}
