// TestFolders: a scratch folder of each test's own, so that tests running side by side (other test programs, or
// the same program under several runners) never share files, and what a folder holds. Test code only; call from the
// test's thread.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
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

// Every file under `folder` (at any depth) by its path relative to the folder, with its size; empty when the folder
// cannot be read.
inline std::map<std::string, std::uintmax_t> filesUnder(const std::filesystem::path& folder) {
    std::map<std::string, std::uintmax_t> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file()) {
            files[std::filesystem::relative(it->path(), folder).string()] = it->file_size();
        }
    }
    return files;
}

} // namespace fnd::test
