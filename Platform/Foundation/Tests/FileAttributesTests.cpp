#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "Foundation/FileAttributes.h"

namespace {

class FileAttributesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("file-attributes-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_ / "folder");
        std::ofstream(dir_ / "file") << "x";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Whether the temporary folder's file system keeps user extended attributes at all.
    bool fileSystemKeepsAttributes() const {
        auto probe = dir_ / "probe";
        std::ofstream(probe) << "x";
        return ::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    }

    std::filesystem::path dir_;
};

TEST_F(FileAttributesTest, MarkIsSetReadAndRemovedOnFilesAndFolders) {
    if (!fileSystemKeepsAttributes()) {
        GTEST_SKIP() << "no extended attributes on " << dir_;
    }
    for (const auto& path : {dir_ / "file", dir_ / "folder"}) {
        EXPECT_FALSE(fnd::isExcludedFromBackup(path));
        ASSERT_TRUE(fnd::setExcludedFromBackup(path, true));
        EXPECT_TRUE(fnd::isExcludedFromBackup(path));
        ASSERT_TRUE(fnd::setExcludedFromBackup(path, true)); // again: no change, no failure
        ASSERT_TRUE(fnd::setExcludedFromBackup(path, false));
        EXPECT_FALSE(fnd::isExcludedFromBackup(path));
        ASSERT_TRUE(fnd::setExcludedFromBackup(path, false)); // nothing left to remove is fine
    }
}

TEST_F(FileAttributesTest, MissingPathFailsWithAPOSIXError) {
    fnd::Error error;
    EXPECT_FALSE(fnd::setExcludedFromBackup(dir_ / "missing", true, &error));
    EXPECT_EQ(error.domain, fnd::kPOSIXErrorDomain);
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_FALSE(fnd::isExcludedFromBackup(dir_ / "missing"));
}

} // namespace
