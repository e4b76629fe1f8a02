/*
 * Exercises the logging library from message to output: order of queued and synchronous lines,
 * bounded flushing, formatters, console colours, syslog priorities and rolling log files. Messages
 * travel either through the process-wide Log, which passes them to the registered loggers, or
 * straight into one logger through logMessage(). The Log tests empty the shared logger list before
 * and after themselves. The file tests replace the shared clock with a manual one, so file names
 * and rolling ages follow the steps a test makes and not real time.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "Foundation/Clock.h"
#include "Foundation/Tests/TestFolders.h"
#include "LogFramework.h"

namespace {

using logfw::LogColor;
using logfw::LogMessage;

// Collects the text it is given. lines() does not flush, so after a queued call a test has to
// flush or log synchronously before reading, or it may miss lines.
class FrameworkCaptureLogger : public logfw::Logger {
public:
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

protected:
    // The text is what the logger's formatter produced, not the raw message, which is what the
    // formatter test compares.
    void write(const std::string& text, const LogMessage&) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(text);
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Drops every line whose message contains "secret".
class CensoringFormatter : public logfw::LogFormatter {
public:
    // Returning nullopt drops the line for the logger that owns this formatter; any other result
    // replaces the text, so "public" is written as "<public>".
    std::optional<std::string> formatLogMessage(const LogMessage& message) override {
        if (message.message.find("secret") != std::string::npos) {
            return std::nullopt;
        }
        return "<" + message.message + ">";
    }
};

class LogFrameworkTest : public ::testing::Test {
protected:
    // The logger list is process-wide, and loggers left by earlier tests would receive these lines
    // too.
    void SetUp() override { logfw::Log::removeAllLoggers(); }
    void TearDown() override {
        // Lines still queued reach their loggers before the loggers are taken away.
        logfw::Log::flush();
        logfw::Log::removeAllLoggers();
    }
};

TEST_F(LogFrameworkTest, SynchronousLinesFollowQueuedLinesInOrder) {
    auto capture = std::make_shared<FrameworkCaptureLogger>();
    logfw::Log::addLogger(capture);
    logfw::Log::addLogger(capture); // registering twice must not double the lines

    for (int i = 0; i < 50; ++i) {
        // The first argument chooses the path: true queues the line and returns, false returns
        // once the line is written.
        logfw::Log::log(true, 3, 2, 0, "a.cpp", "f", i, std::nullopt, "async %d", i);
    }
    logfw::Log::log(false, 3, 1, 0, "a.cpp", "f", 99, std::nullopt, "%s", "sync");

    // The synchronous call returned: every earlier line and its own are written, in order.
    auto lines = capture->lines();
    // 50 queued lines and one synchronous line. Had the second registration counted, there would
    // be 102.
    ASSERT_EQ(lines.size(), 51u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(lines[i], "async " + std::to_string(i));
    }
    EXPECT_EQ(lines.back(), "sync");

    logfw::Log::log(true, 3, 2, 0, "a.cpp", "f", 1, std::nullopt, "%s", "later");
    logfw::Log::flush();
    EXPECT_EQ(capture->lines().back(), "later");
}

// Holds the logging thread in its first line until the gate opens, as a stuck output would.
class GatedLogger : public FrameworkCaptureLogger {
public:
    // The flag changes under the mutex, so a waiter cannot check it, miss the notification and
    // then sleep. All waiters are woken because the test thread and the logging thread share one
    // condition variable.
    void open() {
        {
            std::lock_guard lock(gateMutex_);
            open_ = true;
        }
        gateChanged_.notify_all();
    }
    // Returns false when no write has begun within 10 seconds.
    bool waitUntilWriting() {
        std::unique_lock lock(gateMutex_);
        return gateChanged_.wait_for(lock, std::chrono::seconds(10), [this] { return writing_; });
    }

protected:
    // Announces that a write has begun, then waits for the gate. Waiting releases gateMutex_,
    // which lets open() take it. After 10 seconds the write goes on regardless, so a failing test
    // cannot hang the program. Once open, the gate stays open and later lines pass at once.
    void write(const std::string& text, const LogMessage& message) override {
        {
            std::unique_lock lock(gateMutex_);
            writing_ = true;
            gateChanged_.notify_all();
            gateChanged_.wait_for(lock, std::chrono::seconds(10), [this] { return open_; });
        }
        FrameworkCaptureLogger::write(text, message);
    }

private:
    std::mutex gateMutex_;
    std::condition_variable gateChanged_;
    bool open_ = false, writing_ = false;
};

TEST_F(LogFrameworkTest, BoundedFlushWritesEveryQueuedLineOrGivesUpInTime) {
    auto gated = std::make_shared<GatedLogger>();
    logfw::Log::addLogger(gated);
    for (int i = 0; i < 20; ++i) {
        logfw::Log::log(true, 3, 2, 0, "a.cpp", "f", i, std::nullopt, "queued %d", i);
    }
    // Makes sure that the logging thread is inside write(), with the first line held and the other
    // 19 behind it, before the flush is timed.
    ASSERT_TRUE(gated->waitUntilWriting());
    // The logging thread is stuck in a line: the flush gives up at its bound instead of waiting with it.
    EXPECT_FALSE(logfw::Log::flush(0.05));

    gated->open();
    // With the gate open the same call has time to empty the queue, and true reports that it did.
    EXPECT_TRUE(logfw::Log::flush(10.0));
    const auto lines = gated->lines();
    ASSERT_EQ(lines.size(), 20u) << "every queued line is written when the flush returns";
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(lines[std::size_t(i)], "queued " + std::to_string(i));
    }
}

TEST_F(LogFrameworkTest, FormatterDropsLineOnlyForItsOwnLogger) {
    auto censored = std::make_shared<FrameworkCaptureLogger>();
    censored->setLogFormatter(std::make_shared<CensoringFormatter>());
    auto plain = std::make_shared<FrameworkCaptureLogger>();
    logfw::Log::addLogger(censored);
    logfw::Log::addLogger(plain);

    // Logged synchronously, so both captures can be read below without a flush.
    logfw::Log::log(false, 3, 1, 0, "a.cpp", "f", 1, std::nullopt, "%s", "a secret");
    logfw::Log::log(false, 3, 1, 0, "a.cpp", "f", 2, std::nullopt, "%s", "public");

    EXPECT_EQ(censored->lines(), (std::vector<std::string>{"<public>"}));
    EXPECT_EQ(plain->lines(), (std::vector<std::string>{"a secret", "public"}));
}

// Only the last dot of the last path component counts: "archive.tar.gz" loses just ".gz", and the
// dot in the folder "dir.d" is not an extension.
TEST(LogMessageFileName, DropsFoldersAndTheLastExtension) {
    struct Case {
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"/src/Stores/VDLocalNoteStore.cpp", "VDLocalNoteStore"},
        {"archive.tar.gz", "archive.tar"},
        {"/dir.d/Makefile", "Makefile"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(logfw::fileNameWithoutExtension(c.path), c.expected) << c.path;
    }
}

TEST(ConsoleLoggerColors, TagColourWinsOverFlagColourAndOnlyOnATerminal) {
    const LogColor orange{1.0, 0.5, 0.0, 1.0};
    const LogColor green{0.1, 0.8, 0.1, 1.0};
    auto configure = [&](logfw::ConsoleLogger& console) {
        console.setColorsEnabled(true);
        // This colour applies to flag 2 together with context 7; the next one is chosen by tag.
        console.setForegroundColor(orange, std::nullopt, 2, 7);
        console.setForegroundColor(green, std::nullopt, "GREEN");
    };
    // render() only returns the text, so no real descriptor is needed. The second argument says
    // whether the output is a terminal.
    logfw::ConsoleLogger terminal(-1, true);
    configure(terminal);

    LogMessage warning;
    warning.flag = 2;
    warning.context = 7;
    // Each channel is scaled to 255 and rounded: 1.0 gives 255, and 0.5 gives 127.5, which becomes
    // 128. The colour is reset before the newline.
    EXPECT_EQ(terminal.render("w", warning), "\033[38;2;255;128;0mw\033[0m\n");

    LogMessage otherContext = warning;
    otherContext.context = 8;
    // The flag matches but the context does not, so the line stays plain.
    EXPECT_EQ(terminal.render("w", otherContext), "w\n");

    LogMessage tagged = warning;
    tagged.tag = "GREEN";
    // Flag and context still match orange, yet the tag decides: 0.1 gives 25.5, rounded to 26, and
    // 0.8 gives 204.
    EXPECT_EQ(terminal.render("t", tagged), "\033[38;2;26;204;26mt\033[0m\n");

    LogMessage unknownTag = warning;
    unknownTag.tag = "PURPLE";
    // A tag without a colour of its own falls back to the colour of flag and context.
    EXPECT_EQ(terminal.render("w", unknownTag), "\033[38;2;255;128;0mw\033[0m\n");

    logfw::ConsoleLogger pipe(-1, false);
    configure(pipe);
    EXPECT_EQ(pipe.render("w", warning), "w\n");

    terminal.setColorsEnabled(false);
    EXPECT_EQ(terminal.render("w", warning), "w\n");
}

TEST(ConsoleLoggerOutput, WritesOneLinePerMessageToItsDescriptor) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto console = std::make_shared<logfw::ConsoleLogger>(fds[1], false);
    LogMessage message;
    message.message = "hello";
    // Called directly and not through the queue, so the bytes are in the pipe on return. The write
    // end is closed before reading, so if nothing had been written, read() would return 0 instead
    // of blocking.
    console->logMessage(message);
    ::close(fds[1]);
    // Zero-filled, so the 6 bytes read, "hello" and its newline, form a terminated string.
    char buffer[32] = {};
    ASSERT_EQ(::read(fds[0], buffer, sizeof buffer), 6);
    ::close(fds[0]);
    EXPECT_STREQ(buffer, "hello\n");
}

TEST(SyslogLoggerPriority, FollowsTheFlag) {
    std::vector<int> priorities;
    // The logger hands each priority to this function, which lets the test see it without a system
    // log.
    logfw::SyslogLogger logger([&](int priority, const std::string&) { priorities.push_back(priority); });
    for (int flag : {1, 2, 4, 16}) {
        LogMessage message;
        message.flag = flag;
        logger.logMessage(message);
    }
    EXPECT_EQ(priorities, (std::vector<int>{3 /*LOG_ERR*/, 4 /*LOG_WARNING*/, 6 /*LOG_INFO*/, 7 /*LOG_DEBUG*/}));
}

// Log files in a fresh folder, with time from a manual clock.
class LogFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fnd::test::freshTestFolder("logfiles");
        clock_ = std::make_shared<fnd::ManualClock>(kStart);
        // Installed before a test makes its loggers, so their first file already carries the
        // manual time.
        fnd::Clock::setShared(clock_);
        manager_ = std::make_shared<logfw::LogFileManager>(dir_, "Vindel");
        manager_->setMaximumNumberOfLogFiles(3);
    }
    void TearDown() override {
        fnd::Clock::setShared(nullptr);
        std::filesystem::remove_all(dir_);
    }

    std::vector<std::string> fileNames() const {
        std::vector<std::string> names;
        // The manager sorts newest first, so the first name is the most recent file.
        for (const auto& path : manager_->sortedLogFilePaths()) {
            names.push_back(path.filename().string());
        }
        return names;
    }

    // A limit of zero is switched off: 0 for the size rolls by age alone, and 0 for the frequency
    // rolls by size alone.
    std::shared_ptr<logfw::FileLogger> makeLogger(std::uint64_t maxSize, double frequency) const {
        auto logger = std::make_shared<logfw::FileLogger>(manager_);
        logger->setMaximumFileSize(maxSize);
        logger->setRollingFrequency(frequency);
        return logger;
    }

    // Bypasses the log queue, so a test can inspect the file right after the call.
    static void write(logfw::Logger& logger, const std::string& text) {
        LogMessage message;
        message.message = text;
        logger.logMessage(message);
    }

    static std::string contents(const std::filesystem::path& path) {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // 2024-03-05 14:07:30 UTC
    static constexpr fnd::Date kStart{731340450.0};
    std::filesystem::path dir_;
    std::shared_ptr<fnd::ManualClock> clock_;
    std::shared_ptr<logfw::LogFileManager> manager_;
};

TEST_F(LogFilesTest, NamesCarryTheUTCMinuteAndAnAttemptNumberWhenTaken) {
    // The same date each time, so the names collide and the second and third files get the numbers
    // 2 and 3.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(manager_->createNewLogFile(kStart));
    }
    EXPECT_EQ(fileNames(), (std::vector<std::string>{"Vindel 2024-03-05 14-07 3.log", "Vindel 2024-03-05 14-07 2.log",
                                                     "Vindel 2024-03-05 14-07.log"}));
    // The name holds minutes only: 14:07:30 comes back as 14:07:00, which is 30 seconds less, and
    // the attempt number does not affect the date.
    EXPECT_EQ(manager_->creationDateFromFileName(dir_ / "Vindel 2024-03-05 14-07 2.log"), fnd::Date{731340420.0});

    // A fourth file pushes out the oldest; files of other programs are left alone.
    std::ofstream(dir_ / "Other 2024-03-05 14-07.log") << "x";
    std::ofstream(dir_ / "notes.txt") << "x";
    ASSERT_TRUE(manager_->createNewLogFile(kStart.addingTimeInterval(60)));
    EXPECT_EQ(fileNames(), (std::vector<std::string>{"Vindel 2024-03-05 14-08.log", "Vindel 2024-03-05 14-07 3.log",
                                                     "Vindel 2024-03-05 14-07 2.log"}));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "Other 2024-03-05 14-07.log"));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "notes.txt"));
}

TEST_F(LogFilesTest, RollsBeforeALineWouldPassTheMaximumSizeAndKeepsThreeFiles) {
    auto logger = makeLogger(100, 0);
    const std::string line(29, 'x'); // 30 bytes with its newline: three lines per file
    for (int i = 0; i < 20; ++i) {
        clock_->advance(61); // a new minute for every line, so names never collide
        write(*logger, line);
    }
    auto paths = manager_->sortedLogFilePaths();
    // Three lines fill 90 bytes and a fourth would make 120, so the logger rolls first. Twenty
    // lines thus need seven files, six with three lines and one with two, of which the newest
    // three remain.
    ASSERT_EQ(paths.size(), 3u);
    for (const auto& path : paths) {
        EXPECT_LE(std::filesystem::file_size(path), 100u) << path;
    }
    EXPECT_EQ(*logger->currentLogFilePath(), paths.front());
    EXPECT_EQ(std::filesystem::file_size(paths.front()), 60u); // lines 19 and 20
    EXPECT_EQ(std::filesystem::file_size(paths[1]), 90u);
}

TEST_F(LogFilesTest, CutsALineLongerThanAWholeFile) {
    auto logger = makeLogger(100, 0);
    write(*logger, std::string(500, 'y'));
    auto path = *logger->currentLogFilePath();
    // The newline counts towards the limit and survives the cut: 99 characters and the newline
    // make 100 bytes.
    EXPECT_EQ(contents(path), std::string(99, 'y') + "\n");
}

TEST_F(LogFilesTest, StartsANewFileWhenTheCurrentOneReachesTheRollingAge) {
    // 604800 seconds are seven days, which takes the start on 5 March to 12 March at the same
    // time.
    auto logger = makeLogger(0, 604800);
    write(*logger, "first");
    auto first = *logger->currentLogFilePath();

    // One second short of the limit the file is still used; the further second below reaches it
    // exactly, and that is enough to roll.
    clock_->advance(604799);
    write(*logger, "second");
    EXPECT_EQ(*logger->currentLogFilePath(), first);

    clock_->advance(1);
    write(*logger, "third");
    auto second = *logger->currentLogFilePath();
    EXPECT_NE(second, first);
    EXPECT_EQ(second.filename().string(), "Vindel 2024-03-12 14-07.log");
    EXPECT_EQ(contents(first), "first\nsecond\n");
    EXPECT_EQ(contents(second), "third\n");
}

TEST_F(LogFilesTest, ContinuesTheNewestFileOfAnEarlierRunWhileItIsWithinTheLimits) {
    {
        // The inner scope destroys this logger, leaving a file that no logger holds, as after an
        // earlier run.
        auto earlier = makeLogger(1000, 3600);
        write(*earlier, "from before");
    }
    auto first = manager_->sortedLogFilePaths().front();

    auto logger = makeLogger(1000, 3600);
    write(*logger, "again");
    // The clock has not moved and the file holds 12 of its 1000 bytes, so the new logger appends
    // to it.
    EXPECT_EQ(*logger->currentLogFilePath(), first);
    EXPECT_EQ(contents(first), "from before\nagain\n");

    // An hour later a third run starts a file of its own.
    clock_->advance(3600);
    // The file's age has now reached the limit of 3600 seconds, so a new logger does not continue
    // it.
    auto later = makeLogger(1000, 3600);
    write(*later, "much later");
    EXPECT_NE(*later->currentLogFilePath(), first);
}

} // namespace
