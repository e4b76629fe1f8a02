// TestFolders: a scratch folder of each test's own, so that tests running side by side (other test programs, or
// the same program under several runners) never share files. Test code only; call from the test's thread.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace fnd::test {

// "<temporary folder>/<prefix>-<process id>-<test name>", removed with anything in it so the test starts from
// nothing; the folder itself is not created.
inline std::filesystem::path freshTestFolder(const std::string& prefix) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    return folder;
}

} // namespace fnd::test
