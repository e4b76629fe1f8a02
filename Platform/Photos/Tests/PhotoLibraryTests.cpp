#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "Foundation/AtomicFileWriter.h"
#include "Foundation/MainLoop.h"
#include "Photos/Library.h"
#include "Photos/PhotoLibrary.h"

namespace {

namespace fs = std::filesystem;
using photos::AuthorizationStatus;
using photos::PhotoLibrary;

class PhotoLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("vindel-photos-" + std::to_string(getpid()));
        fs::remove_all(folder_);
        PhotoLibrary::setAuthorizationStatus(AuthorizationStatus::NotDetermined);
    }
    void TearDown() override {
        unsetenv("VINDEL_PICTURES");
        fnd::AtomicFileWriter::setFullDiskFolderForTesting(std::nullopt);
        PhotoLibrary::setAuthorizationStatus(AuthorizationStatus::NotDetermined);
        fs::remove_all(folder_);
    }
    AuthorizationStatus request() {
        std::optional<AuthorizationStatus> answer;
        PhotoLibrary::requestAuthorization([&](AuthorizationStatus status) { answer = status; });
        EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return answer.has_value(); }, 10));
        return answer.value_or(AuthorizationStatus::NotDetermined);
    }
    fs::path folder_;
};

TEST_F(PhotoLibraryTest, ARequestGrantsAReadableFolderMakingItWhenMissing) {
    setenv("VINDEL_PICTURES", (folder_ / "Pictures").c_str(), 1);
    EXPECT_EQ(PhotoLibrary::libraryFolder(), folder_ / "Pictures");
    EXPECT_EQ(request(), AuthorizationStatus::Authorized);
    EXPECT_TRUE(fs::is_directory(folder_ / "Pictures"));
    // A settled status is reported as it is.
    PhotoLibrary::setAuthorizationStatus(AuthorizationStatus::Restricted);
    EXPECT_EQ(request(), AuthorizationStatus::Restricted);
    EXPECT_TRUE(PhotoLibrary::isAccessRefused());
}

TEST_F(PhotoLibraryTest, AFolderThatCannotBeMadeIsDenied) {
    fs::create_directories(folder_);
    std::ofstream(folder_ / "file") << "not a folder";
    setenv("VINDEL_PICTURES", (folder_ / "file" / "Pictures").c_str(), 1);
    EXPECT_EQ(request(), AuthorizationStatus::Denied);
}

TEST_F(PhotoLibraryTest, SavingAnExportedFileCopiesItUnderItsNameWithoutReplacingAPicture) {
    fs::create_directories(folder_ / "Pictures");
    setenv("VINDEL_PICTURES", (folder_ / "Pictures").c_str(), 1);
    const fs::path exported = folder_ / "Note 2017-05-03 003.jpeg";
    std::ofstream(exported, std::ios::binary) << "jpeg bytes";
    std::ofstream(folder_ / "Pictures" / "Note 2017-05-03 003.jpeg") << "an older picture";

    fnd::Error error;
    PhotoLibrary::setAuthorizationStatus(AuthorizationStatus::Denied);
    EXPECT_FALSE(PhotoLibrary::saveFileToLibrary(exported, &error));
    EXPECT_EQ(error.domain, photos::kPhotosErrorDomain);
    EXPECT_EQ(error.code, photos::kPhotosErrorAccessDenied);

    PhotoLibrary::setAuthorizationStatus(AuthorizationStatus::Authorized);
    const auto saved = PhotoLibrary::saveFileToLibrary(exported, &error);
    ASSERT_TRUE(saved) << error.description();
    EXPECT_EQ(*saved, folder_ / "Pictures" / "Note 2017-05-03 003 2.jpeg");
    std::stringstream older, copy;
    older << std::ifstream(folder_ / "Pictures" / "Note 2017-05-03 003.jpeg").rdbuf();
    copy << std::ifstream(*saved).rdbuf();
    EXPECT_EQ(older.str(), "an older picture");
    EXPECT_EQ(copy.str(), "jpeg bytes");

    // A full disk: the error, and no new file.
    fnd::AtomicFileWriter::setFullDiskFolderForTesting(folder_ / "Pictures");
    EXPECT_FALSE(PhotoLibrary::saveFileToLibrary(exported, &error));
    EXPECT_EQ(error.code, ENOSPC);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_ / "Pictures"), fs::directory_iterator()), 2);
}

} // namespace
