/*
 * Drives the MorvCore logging calls through a capturing logger and compares both the formatted
 * text and the message data behind it. The fixture gives each test an empty root folder and resets
 * the user defaults and debug state, since these are shared by the whole process and would
 * otherwise leak between tests. The tests of the raise helpers need none of that state and run
 * without the fixture. The last test checks how launch arguments become entries in the shared
 * filter list, which is read under its own mutex.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "EXDebug.h"
#include "EXDebugInternal.h"
#include "Foundation/Error.h"
#include "Foundation/Sandbox.h"
#include "Foundation/Tests/TestFolders.h"
#include "Foundation/UserDefaults.h"
#include "LogFramework.h"
#include "MorvCore/Logging.h"

namespace {

class CaptureLogger : public logfw::Logger {
public:
    // Returns a copy made under the lock, so a test can index the result without holding the mutex
    // while write() appends.
    std::vector<std::pair<std::string, logfw::LogMessage>> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

protected:
    void write(const std::string& text, const logfw::LogMessage& message) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(text, message);
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, logfw::LogMessage>> lines_;
};

class MorvCoreLoggingTest : public ::testing::Test {
protected:
    // The formatter is attached before the logger is registered, so no line can reach capture_
    // unformatted.
    void SetUp() override {
        root_ = fnd::test::freshTestFolder("morvcore-logging");
        fnd::Sandbox::setRoot(root_);
        fnd::UserDefaults::resetStandard();
        EXDebugResetForTesting();
        capture_ = std::make_shared<CaptureLogger>();
        capture_->setLogFormatter(EXDebugSharedFormatter());
        logfw::Log::addLogger(capture_);
    }
    // The folder is deleted last, once the sandbox root no longer points into it.
    void TearDown() override {
        EXDebugResetForTesting();
        fnd::UserDefaults::resetStandard();
        fnd::Sandbox::setRoot({});
        std::filesystem::remove_all(root_);
    }

    std::filesystem::path root_;
    std::shared_ptr<CaptureLogger> capture_;
};

TEST_F(MorvCoreLoggingTest, LinesCarryTheLabelAndTheBareFileNameWhateverTheLevel) {
    ASSERT_EQ(EXDebugLogLevel, 3);
    MorvCore::logVerbose("record saved", "STORE", "save()", 12, "/src/Stores/CloudKitNoteStore.swift");
    MorvCore::logWarning("slow", std::nullopt, "pull()", 30, "/src/Stores/CloudKitNoteStore.swift");
    MorvCore::logError("failed [x]", "CKPUSH", "push()", 44, "CloudKitNoteStore");

    // No flush: the lines are written before each call returns.
    auto lines = capture_->lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].first, "record saved [STORE] @ CloudKitNoteStore:12");
    // With no label the brackets are left out altogether, not printed empty.
    EXPECT_EQ(lines[1].first, "WARNING: slow @ CloudKitNoteStore:30");
    EXPECT_EQ(lines[2].first, "ERROR: failed [x] [CKPUSH] @ CloudKitNoteStore:44");

    const logfw::LogMessage& verbose = lines[0].second;
    // The message keeps the extension; only the formatted line drops it.
    EXPECT_EQ(verbose.file, "CloudKitNoteStore.swift");
    EXPECT_EQ(verbose.function, "func");
    // Verbose is level 5, above the EXDebugLogLevel of 3 asserted at the start, and the line is
    // still expected to arrive.
    EXPECT_EQ(verbose.level, 5);
    EXPECT_EQ(verbose.flag, EXDebugFlagVerbose);
    EXPECT_EQ(verbose.context, EXDebugLogContext);
    EXPECT_EQ(lines[1].second.flag, EXDebugFlagWarning);
    EXPECT_EQ(lines[2].second.flag, EXDebugFlagError);
}

TEST_F(MorvCoreLoggingTest, DefaultSourceLocationIsTheCaller) {
    MorvCore::logError("here");
    // Must stay directly below the logError call: the expected number is this line's own minus
    // one.
    const int line = __LINE__ - 1;
    ASSERT_EQ(capture_->lines().size(), 1u);
    EXPECT_EQ(capture_->lines()[0].first, "ERROR: here @ LoggingTests:" + std::to_string(line));
}

TEST(MorvCoreRaise, RaisesANamedExceptionWithAnEmptyReasonOnlyWhenTheConditionHolds) {
    struct Case {
        std::function<void(bool)> raise;
        std::string name;
    };
    const Case cases[] = {
        {[](bool c) { MorvCore::raiseInvalidArgumentIf(c); }, "NSInvalidArgumentException"},
        {[](bool c) { MorvCore::raiseInternalInconsistencyIf(c); }, "NSInternalInconsistencyException"},
        {[](bool c) { MorvCore::raiseGenericIf(c); }, "NSGenericException"},
        {[](bool c) { MorvCore::raiseIf(c, "VDCustomException"); }, "VDCustomException"},
        {[](bool c) { MorvCore::raiseNotImplementedIf(c); }, "Not implemented"},
    };
    for (const Case& c : cases) {
        EXPECT_NO_THROW(c.raise(false)) << c.name;
        try {
            c.raise(true);
            // ADD_FAILURE records the failure without throwing, so the loop goes on to the next
            // helper.
            ADD_FAILURE() << "no exception for " << c.name;
        } catch (const fnd::Exception& e) {
            EXPECT_EQ(e.name(), c.name);
            EXPECT_EQ(e.reason(), "");
        }
    }
}

TEST_F(MorvCoreLoggingTest, ConfigureLoggingPassesTheArgumentsInOrder) {
    MorvCore::configureLogging(0, {});
    {
        // The inner block releases the list mutex before the state is reset and logging is
        // configured a second time.
        auto& list = EXDebugFilters();
        fnd::MutexLock lock(list.mutex);
        EXPECT_EQ(list.filters.size(), 2u);
    }

    EXDebugResetForTesting();
    MorvCore::configureLogging(0, {"-Log[A]", "-Log[B]=RED", "-EXLoggerIncludeTiming"});
    auto& list = EXDebugFilters();
    fnd::MutexLock lock(list.mutex);
    // The two filters present without arguments come first, then the arguments in their order.
    // "-Log[B]=RED" loses its "-Log" prefix and splits at the equals sign into "[B]" and the list
    // {"RED"}. The timing argument adds no filter and only shows in the flag checked below.
    EXPECT_EQ(list.filters, (std::vector<EXDebugFilter>{{"ERROR", std::nullopt},
                                                        {"WARNING", std::nullopt},
                                                        {"[A]", std::nullopt},
                                                        {"[B]", std::vector<std::string>{"RED"}}}));
    EXPECT_TRUE(EXDebugIsTimingEnabled());
}

} // namespace
