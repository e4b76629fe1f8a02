// TestFolders: a scratch folder of each test's own, so that tests running side by side (other test programs, or
// the same program under several runners) never share files, and what a folder holds. Test code only; call from the
// test's thread.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace fnd::test {

namespace detail {
// Removes the scratch folders handed out: a test's own when it ends without failing (a failed test's files stay to
// be looked at), the program's when the program ends. It listens to the test runner from the first folder on; the
// runner owns it.
class ScratchFolderSweeper : public ::testing::EmptyTestEventListener {
public:
    static ScratchFolderSweeper& shared() {
        static ScratchFolderSweeper* const sweeper = [] {
            auto* made = new ScratchFolderSweeper;
            ::testing::UnitTest::GetInstance()->listeners().Append(made);
            return made;
        }();
        return *sweeper;
    }
    void sweepAfterTest(std::filesystem::path folder) { testFolders_.push_back(std::move(folder)); }
    void sweepAfterProgram(const std::filesystem::path& folder) {
        if (std::find(programFolders_.begin(), programFolders_.end(), folder) == programFolders_.end()) {
            programFolders_.push_back(folder);
        }
    }

    void OnTestEnd(const ::testing::TestInfo& test) override {
        if (!test.result()->Failed()) {
            remove(testFolders_);
        }
        testFolders_.clear();
    }
    void OnTestProgramEnd(const ::testing::UnitTest& program) override {
        if (!program.Failed()) {
            remove(programFolders_);
        }
        programFolders_.clear();
    }

private:
    static void remove(const std::vector<std::filesystem::path>& folders) {
        for (const auto& folder : folders) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }
    std::vector<std::filesystem::path> testFolders_, programFolders_;
};
} // namespace detail

// "<temporary folder>/<prefix>-<process id>-<test name>", removed with anything in it so the test starts from
// nothing, and again when the test ends without failing; the folder itself is not created.
inline std::filesystem::path freshTestFolder(const std::string& prefix) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    detail::ScratchFolderSweeper::shared().sweepAfterTest(folder);
    return folder;
}

// "<temporary folder>/<prefix>-<process id>", made if missing, for files the tests of one program share; removed
// when the program's tests end without a failure.
inline std::filesystem::path programTestFolder(const std::string& prefix) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    detail::ScratchFolderSweeper::shared().sweepAfterProgram(folder);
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
