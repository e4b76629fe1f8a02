#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Foundation/MainLoop.h"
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

} // namespace
