#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "Foundation/FolderMonitor.h"
#include "TestFolders.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Counts handler calls and lets the test wait for them (real time: the kernel's events do not follow any clock).
struct CallCounter {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;

    fnd::FolderMonitor::Handler handler() {
        return [this] {
            std::lock_guard lock(mutex);
            ++calls;
            changed.notify_all();
        };
    }
    bool waitFor(int count, std::chrono::milliseconds timeout = 5000ms) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return calls >= count; });
    }
    int count() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

void touch(const fs::path& path, const std::string& contents = "x") {
    std::ofstream(path, std::ios::binary) << contents;
}

class FolderMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fnd::test::freshTestFolder("foldermonitor");
        fs::create_directories(folder_ / "Sub");
        touch(folder_ / "existing.txt");
        queue_ = fnd::DispatchQueue::serial("Folder Monitor Test Queue");
    }
    void TearDown() override {
        monitor_.reset();
        fs::remove_all(folder_);
    }

    void startMonitor() {
        fnd::Error error;
        monitor_ = fnd::FolderMonitor::start(folder_, queue_, counter_.handler(), &error);
        ASSERT_TRUE(monitor_) << error.description();
    }

    fs::path folder_;
    std::shared_ptr<fnd::DispatchQueue> queue_;
    CallCounter counter_;
    std::shared_ptr<fnd::FolderMonitor> monitor_;
};

TEST_F(FolderMonitorTest, EntriesAddedRemovedOrRenamedAreReported) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;
    };
    const Case cases[] = {
        {"file added", [](const fs::path& f) { touch(f / "new.txt"); }},
        {"file removed", [](const fs::path& f) { fs::remove(f / "existing.txt"); }},
        {"file renamed within", [](const fs::path& f) { fs::rename(f / "existing.txt", f / "renamed.txt"); }},
        {"file moved out", [](const fs::path& f) { fs::rename(f / "existing.txt", f / "Sub" / "moved.txt"); }},
        {"folder added", [](const fs::path& f) { fs::create_directory(f / "Other"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        counter_.calls = 0;
        startMonitor();
        c.change(folder_);
        EXPECT_TRUE(counter_.waitFor(1));
        monitor_.reset();
    }
}

TEST_F(FolderMonitorTest, ChangesInsideFilesAndSubfoldersAreNotReported) {
    startMonitor();
    {
        std::ofstream out(folder_ / "existing.txt", std::ios::app);
        out << "more";
    }
    touch(folder_ / "Sub" / "inner.txt");
    // Nothing comes to wait for: the kernel and the monitor's thread are given a while to show that no report
    // follows. (The marker below cannot stand in: it may arrive in the same batch as an unwanted event.)
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(counter_.count(), 0);

    // The monitor still runs: the next added entry is reported.
    touch(folder_ / "after.txt");
    EXPECT_TRUE(counter_.waitFor(1));
}

TEST_F(FolderMonitorTest, NothingIsReportedAfterCancel) {
    startMonitor();
    monitor_->cancel();
    EXPECT_TRUE(monitor_->isCancelled());
    monitor_->cancel(); // a second cancel is harmless
    touch(folder_ / "late.txt");
    // Once cancel() has returned the monitor's thread has ended, so nothing new can reach the queue: what it holds
    // is all there will be.
    queue_->sync([] {});
    EXPECT_EQ(counter_.count(), 0);
}

TEST_F(FolderMonitorTest, TheHandlerMayCancelItsOwnMonitor) {
    std::weak_ptr<fnd::FolderMonitor> weakMonitor;
    auto handler = counter_.handler();
    fnd::Error error;
    monitor_ = fnd::FolderMonitor::start(
        folder_, queue_,
        [&weakMonitor, handler] {
            if (auto monitor = weakMonitor.lock()) {
                monitor->cancel();
            }
            handler();
        },
        &error);
    ASSERT_TRUE(monitor_);
    weakMonitor = monitor_;
    touch(folder_ / "a.txt");
    ASSERT_TRUE(counter_.waitFor(1));
    EXPECT_TRUE(monitor_->isCancelled());
    touch(folder_ / "b.txt");
    // The handler's cancel() ended the monitor's thread: draining the queue shows everything there will be.
    queue_->sync([] {});
    EXPECT_EQ(counter_.count(), 1);
}

TEST_F(FolderMonitorTest, ReleasingTheMonitorReleasesItsHandler) {
    auto token = std::make_shared<int>(1);
    std::weak_ptr<int> weakToken = token;
    fnd::Error error;
    monitor_ = fnd::FolderMonitor::start(
        folder_, queue_, [token] {}, &error);
    ASSERT_TRUE(monitor_);
    token.reset();
    EXPECT_FALSE(weakToken.expired());
    monitor_.reset();
    EXPECT_TRUE(weakToken.expired());
}

TEST_F(FolderMonitorTest, AFolderThatCannotBeWatchedFailsWithPosixError) {
    struct Case {
        fs::path path;
        int errnum;
    };
    const Case cases[] = {{folder_ / "missing", ENOENT}, {folder_ / "existing.txt", ENOTDIR}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        fnd::Error error;
        EXPECT_FALSE(fnd::FolderMonitor::start(
            c.path, queue_, [] {}, &error));
        EXPECT_EQ(error.domain, fnd::kPOSIXErrorDomain);
        EXPECT_EQ(error.code, c.errnum);
    }
}

} // namespace
