/*
 * Drives the logging facility from configuration to the finished line. Launch arguments,
 * environment variables and stored defaults decide the level and the filters, the shared formatter
 * shapes, tags or drops each line, and the outputs receive what is left. A capturing output with
 * the same formatter lets the tests read back text and tags. Facility, clock, sandbox, bundle
 * folder and defaults are shared by the whole process, so the fixture replaces them before each
 * test and resets them afterwards, and time moves only through the manual clock.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "EXDebug.h"
#include "EXDebugInternal.h"
#include "Foundation/Bundle.h"
#include "Foundation/Clock.h"
#include "Foundation/FileAttributes.h"
#include "Foundation/Sandbox.h"
#include "Foundation/Tests/TestFolders.h"
#include "Foundation/UserDefaults.h"
#include "LogFramework.h"

namespace {

struct CapturedLine {
    std::string text;
    std::optional<std::string> tag;
};

// Keeps the lines it receives in memory. The mutex is there because lines may arrive from another
// thread while the test reads.
class CaptureLogger : public logfw::Logger {
public:
    // Returns a copy, so callers can walk through it without holding the lock.
    std::vector<CapturedLine> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<std::string> texts() {
        std::vector<std::string> texts;
        // Goes through lines(), which takes the lock. Locking here as well would deadlock, as
        // std::mutex is not recursive.
        for (const auto& line : lines()) {
            texts.push_back(line.text);
        }
        return texts;
    }

protected:
    // The text is what the formatter made of the message, while the tag is read from the message
    // itself.
    void write(const std::string& text, const logfw::LogMessage& message) override {
        std::lock_guard lock(mutex_);
        lines_.push_back({text, message.tag});
    }

private:
    std::mutex mutex_;
    std::vector<CapturedLine> lines_;
};

// A file that cannot be opened reads as empty text, so checks that something is absent need
// another check beside them that finds something.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Each test gets its own sandbox, a main bundle whose display name is "Vindel Test", a manual clock at
// 2024-03-05 14:07:30 UTC and a facility in its unconfigured state.
class EXDebugTest : public ::testing::Test {
protected:
    // Counted in seconds from the start of 2001 UTC: 8464 days make 731289600, and the remaining
    // 50850 seconds are 14:07:30.
    static constexpr fnd::Date kStart{731340450.0};

    void SetUp() override {
        root_ = fnd::test::freshTestFolder("exdebug");
        std::filesystem::create_directories(root_ / "Resources/Vindel.bundle");
        // The stream is a temporary, so the file is complete and closed at the end of this
        // statement, before the bundle folder is set.
        std::ofstream(root_ / "Resources/Vindel.bundle/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\"><dict>"
               "<key>CFBundleDisplayName</key><string>Vindel Test</string>"
               "<key>CFBundleIdentifier</key><string>com.morvane.vindel.tests</string>"
               "</dict></plist>\n";
        fnd::Bundle::setResourcesDirectory(root_ / "Resources");
        fnd::Sandbox::setRoot(root_ / "Sandbox");
        fnd::UserDefaults::resetStandard();
        clock_ = std::make_shared<fnd::ManualClock>(kStart);
        fnd::Clock::setShared(clock_);
        // Comes after the folders, defaults and clock are replaced, so the facility starts afresh
        // on the test's own surroundings.
        EXDebugResetForTesting();
        capture_ = std::make_shared<CaptureLogger>();
        // With the facility's own formatter the capture sees the same filtering and tagging as the
        // real outputs.
        capture_->setLogFormatter(EXDebugSharedFormatter());
    }

    void TearDown() override {
        // The facility is reset while the clock, defaults and folders it uses are still in place;
        // the files go last.
        EXDebugResetForTesting();
        fnd::Clock::setShared(nullptr);
        fnd::UserDefaults::resetStandard();
        fnd::Sandbox::setRoot({});
        fnd::Bundle::setResourcesDirectory({});
        std::filesystem::remove_all(root_);
    }

    // Configures the facility as the program's entry point does and adds the capturing output.
    void configure(std::vector<std::string> arguments = {"/usr/bin/vindel"}) {
        // These pointers refer to the strings in arguments, which live only until this function
        // returns.
        std::vector<const char*> argv;
        for (const auto& argument : arguments) {
            argv.push_back(argument.c_str());
        }
        EXDebugConfigure(0, static_cast<int32_t>(argv.size()), argv.data());
        logfw::Log::addLogger(capture_);
    }

    // The filters beyond the two standing ones.
    static std::vector<EXDebugFilter> addedFilters() {
        // The list is shared, so it is copied under its own lock.
        auto& list = EXDebugFilters();
        fnd::MutexLock lock(list.mutex);
        // Skips the first two entries, so the facility must be configured already; with fewer than
        // two the range would be invalid.
        return {list.filters.begin() + 2, list.filters.end()};
    }

    std::filesystem::path logsDirectory() const {
        return fnd::Sandbox::path(fnd::Sandbox::Folder::ApplicationSupport) / "Log";
    }

    std::filesystem::path root_;
    std::shared_ptr<fnd::ManualClock> clock_;
    std::shared_ptr<CaptureLogger> capture_;
};

TEST_F(EXDebugTest, LinesCarryFlagWordMessageFileAndLine) {
    configure();
    // Level 3 is the error flag 1 plus the warning flag 2.
    EXPECT_EQ(EXDebugLogLevel, 3);

    int built = 0;
    // Counts how often the argument is evaluated, which shows whether the macro skips the work for
    // a message that the level shuts out.
    auto count = [&] { return ++built; };
    // The line number is part of the expected text, so each __LINE__ - 1 has to stay directly
    // below its log call, with nothing in between.
    EXLogError("store %s failed with %d", "Local", 5);
    const int errorLine = __LINE__ - 1;
    EXLogWarning("slow");
    const int warningLine = __LINE__ - 1;
    EXLogVerbose("built %d", count());
    // Waits for lines that are still queued, so the capture is complete when it is read.
    logfw::Log::flush();

    // At level 3 the verbose message is not even built.
    EXPECT_EQ(built, 0);
    EXPECT_EQ(capture_->texts(),
              (std::vector<std::string>{"ERROR: store Local failed with 5 @ EXDebugTests:" + std::to_string(errorLine),
                                        "WARNING: slow @ EXDebugTests:" + std::to_string(warningLine)}));

    // Raises the level in the running program, with no new configuration.
    EXDebugEnableExtendedLogging();
    EXLogVerbose("built %d", count());
    const int verboseLine = __LINE__ - 1;
    // In extended mode verbose lines are synchronous and carry no flag word.
    EXPECT_EQ(built, 1);
    EXPECT_EQ(capture_->texts().back(), "built 1 @ EXDebugTests:" + std::to_string(verboseLine));
}

TEST_F(EXDebugTest, LaunchArgumentsAddFilters) {
    using Tags = std::optional<std::vector<std::string>>;
    struct Case {
        std::vector<std::string> arguments;
        std::vector<EXDebugFilter> expected;
    };
    // An argument counts if it starts with -Log and a search text follows. The part before the
    // equals sign is trimmed and becomes the search text; the part after it is trimmed, cut at the
    // first blank and split at commas into tags. So "-Log  [MERGE]=  GREEN and more" gives [MERGE]
    // with the one tag GREEN. Nothing after the sign means no tag list at all, an empty piece
    // between commas stays as an empty tag, and an argument that is not valid UTF-8 is ignored.
    const Case cases[] = {
        {{"/usr/bin/vindel"}, {}},
        {{"/usr/bin/vindel", "-Log[STORE]"}, {{"[STORE]", std::nullopt}}},
        {{"/usr/bin/vindel", "-Log=RED"}, {}},
        {{"/usr/bin/vindel", "-Log"}, {}},
        {{"/usr/bin/vindel", "-Log   "}, {}},
        {{"/usr/bin/vindel", "-Log[STORE]="}, {{"[STORE]", std::nullopt}}},
        {{"/usr/bin/vindel", "-Log[STORE]=   "}, {{"[STORE]", std::nullopt}}},
        {{"/usr/bin/vindel", "-Log[STORE]=RED,BLUE"}, {{"[STORE]", Tags{{"RED", "BLUE"}}}}},
        {{"/usr/bin/vindel", "-Log  [MERGE]=  GREEN and more"}, {{"[MERGE]", Tags{{"GREEN"}}}}},
        {{"/usr/bin/vindel", "-Logsome text=a,,b"}, {{"some text", Tags{{"a", "", "b"}}}}},
        {{"/usr/bin/vindel", "Log[STORE]", "--Log[STORE]"}, {}},
        {{"/usr/bin/vindel", "-Log\xff[BAD]"}, {}},
        // The program path is an argument like any other.
        {{"-Log[PROG]", "-Log[A]", "-Log[B]=CYAN"},
         {{"[PROG]", std::nullopt}, {"[A]", std::nullopt}, {"[B]", Tags{{"CYAN"}}}}},
    };
    for (const Case& c : cases) {
        // Returns to the unconfigured state, so that only the arguments of this case count.
        EXDebugResetForTesting();
        configure(c.arguments);
        EXPECT_EQ(addedFilters(), c.expected) << c.arguments.back();
    }
}

TEST_F(EXDebugTest, EnvironmentVariablesAddTaggedFiltersWithTheWholeValueAsOneTag) {
    ::setenv("-Log[KVS]", "RED,BLUE", 1);
    ::setenv("-Log[REACH]", "", 1);
    ::setenv("-Log", "GREEN", 1);
    // The variables are read during configuration, so they can be removed straight afterwards and
    // do not leak into other tests.
    configure();
    ::unsetenv("-Log[KVS]");
    ::unsetenv("-Log[REACH]");
    ::unsetenv("-Log");

    auto filters = addedFilters();
    // The order of the environment is not fixed, so the filters are sorted before the comparison.
    std::sort(filters.begin(), filters.end(), [](const auto& a, const auto& b) { return a.search < b.search; });
    // Unlike in a launch argument, an empty value gives an empty tag list and not a missing one.
    // The bare -Log variable has no search text and adds nothing.
    EXPECT_EQ(filters, (std::vector<EXDebugFilter>{{"[KVS]", std::vector<std::string>{"RED,BLUE"}},
                                                   {"[REACH]", std::vector<std::string>{}}}));
}

TEST_F(EXDebugTest, ASearchTextLimitsEveryOutputToMatchingErrorAndWarningLines) {
    configure({"/usr/bin/vindel", "-Log[STORE]"});
    // Without this the level would shut out both verbose lines, and the filter would have nothing
    // to decide.
    EXDebugEnableExtendedLogging();

    EXLogVerbose("[STORE] opened %d notes", 3);
    EXLogVerbose("[MERGE] merged");
    EXLogWarning("[KVS] slow");
    EXLogError("[REFR] failed");
    logfw::Log::flush();

    auto texts = capture_->texts();
    // Only the [MERGE] line is missing. The warning and the error pass although neither contains
    // [STORE].
    ASSERT_EQ(texts.size(), 3u);
    // rfind with position 0 tests for a prefix, which leaves the line number out of the
    // comparison.
    EXPECT_EQ(texts[0].rfind("[STORE] opened 3 notes @ EXDebugTests:", 0), 0u) << texts[0];
    EXPECT_EQ(texts[1].rfind("WARNING: [KVS] slow", 0), 0u) << texts[1];
    EXPECT_EQ(texts[2].rfind("ERROR: [REFR] failed", 0), 0u) << texts[2];

    // The file output applies the same filters.
    auto file = EXDebugFileLogger()->currentLogFilePath();
    ASSERT_TRUE(file);
    // The flush above has already pushed the queued lines through, so the file can be read here.
    std::string contents = readFile(*file);
    EXPECT_NE(contents.find("[STORE] opened 3 notes"), std::string::npos);
    EXPECT_EQ(contents.find("[MERGE]"), std::string::npos);
    EXPECT_NE(contents.find("ERROR: [REFR] failed"), std::string::npos);
}

TEST_F(EXDebugTest, ArgumentDomainKeysStartingWithLogAddFilters) {
    // The configuration below gets the program path alone, so a filter can come only from these
    // stored arguments. A key whose value is false, such as LogOff, adds none.
    fnd::UserDefaults::standard().setArguments({"/usr/bin/vindel", "-Log[TRANS]", "YES", "-LogOff", "NO"});
    configure({"/usr/bin/vindel"});
    EXLogError("nothing yet");
    EXPECT_EQ(addedFilters(), (std::vector<EXDebugFilter>{{"[TRANS]", std::nullopt}}));
}

TEST_F(EXDebugTest, MatchingFiltersTagVerboseLinesOnly) {
    ::setenv("-Log[KVS]", "", 1);
    // The text "[STORE]" also contains "ST", so two filters compete for the first line and their
    // order decides between RED and GREEN.
    configure({"/usr/bin/vindel", "-Log[STORE]=RED,BLUE", "-LogST=GREEN"});
    ::unsetenv("-Log[KVS]");
    EXDebugEnableExtendedLogging();

    EXLogVerbose("[STORE] opened"); // first matching filter in list order: RED
    EXLogVerbose("[KVS] pulled");   // matching filter without tags: no tag
    EXLogVerbose("STATE changed");  // matched by "ST"
    EXLogWarning("[STORE] slow");   // warnings are never tagged
    EXLogError("[STORE] failed");   // nor errors
    // This line brings its own tag, which the RED of the matching filter must not replace.
    EXDebugLogMessage(false, 23, EXDebugFlagVerbose, EXDebugLogContext, __FILE__, "f", 1, "CYAN", "[STORE] kept");
    logfw::Log::flush();

    std::vector<std::optional<std::string>> tags;
    for (const auto& line : capture_->lines()) {
        tags.push_back(line.tag);
    }
    EXPECT_EQ(tags, (std::vector<std::optional<std::string>>{"RED", std::nullopt, "GREEN", std::nullopt, std::nullopt,
                                                             "CYAN"}))
        << ::testing::PrintToString(capture_->texts());
}

TEST_F(EXDebugTest, TimingPrefixFollowsTheLaunchArguments) {
    struct Case {
        std::vector<std::string> arguments;
        bool timing;
    };
    // Only the argument with its leading dash and a separate YES turns timing on. The name run
    // together with NO, the form with an equals sign, and a program path that contains the name
    // all leave it off.
    const Case cases[] = {
        {{"/usr/bin/vindel", "-EXLoggerIncludeTiming", "YES"}, true},
        {{"/usr/bin/vindel", "-EXLoggerIncludeTimingNO"}, false},
        {{"/usr/bin/vindel", "EXLoggerIncludeTiming=NO"}, false},
        {{"/usr/bin/EXLoggerIncludeTiming"}, false},
        {{"/usr/bin/vindel"}, false},
    };
    for (const Case& c : cases) {
        EXDebugResetForTesting();
        // The previous capture still holds the line of the case before, and exactly one line is
        // expected below. The formatter is fetched again because the facility was reset.
        capture_ = std::make_shared<CaptureLogger>();
        capture_->setLogFormatter(EXDebugSharedFormatter());
        configure(c.arguments);
        EXLogError("hello");
        // There is no flush here: an error line must have reached the outputs by the time
        // EXLogError returns.
        ASSERT_EQ(capture_->texts().size(), 1u);
        std::string text = capture_->texts()[0];
        if (c.timing) {
            // Local time of day, with milliseconds, before the message.
            EXPECT_TRUE(
                std::regex_match(text, std::regex(R"(ERROR: \d\d:\d\d:\d\d\.\d\d\d: hello @ EXDebugTests:\d+)")))
                << text;
        } else {
            EXPECT_EQ(text.rfind("ERROR: hello @", 0), 0u) << text;
        }
    }
}

TEST_F(EXDebugTest, ExtendedLoggingLapsesAtTheFirstLaunchThreeDaysAfterItWasSwitchedOn) {
    auto& defaults = fnd::UserDefaults::standard();
    struct Case {
        double secondsLater;
        int32_t level;
    };
    // Three days are 259200 seconds. The limit itself still counts as within the period, so 259200
    // keeps level 23 and 259201 drops to 3.
    const Case cases[] = {{0, 23}, {259199, 23}, {259200, 23}, {259201, 3}, {1000000, 3}};
    for (const Case& c : cases) {
        EXDebugResetForTesting();
        // Earlier cases moved the clock on, and the date stored by the next call has to be kStart
        // again.
        clock_->setDate(kStart);
        EXDebugEnableExtendedLogging();
        EXPECT_EQ(EXDebugLogLevel, 23);
        EXPECT_TRUE(defaults.boolForKey("EXExtendedLogging"));

        clock_->advance(c.secondsLater);
        // Running on does not switch it off; only the next configuration looks at the date.
        EXPECT_EQ(EXDebugLogLevel, 23);
        // Stands for a restart: the state in memory is cleared, while the defaults keep the switch
        // and its date for the next configuration to judge.
        EXDebugResetForTesting();
        configure();
        EXPECT_EQ(EXDebugLogLevel, c.level) << c.secondsLater;
        EXPECT_EQ(EXDebugIsExtendedLoggingEnabled(), c.level == 23);
        // Lapsing also writes the stored switch back to false, so later launches start at the
        // normal level.
        EXPECT_EQ(defaults.boolForKey("EXExtendedLogging"), c.level == 23);
        // The date of the switch-on stays.
        EXPECT_EQ(defaults.dateForKey("EXDateOfEnableExtendedLogging"), kStart);
    }
}

TEST_F(EXDebugTest, ExtendedLoggingWithoutAStoredDateIsSwitchedOffAtLaunch) {
    auto& defaults = fnd::UserDefaults::standard();
    // Sets the switch behind the facility's back, so no date goes with it and the age cannot be
    // judged.
    defaults.setBool("EXExtendedLogging", true);
    configure();
    EXPECT_EQ(EXDebugLogLevel, 3);
    EXPECT_FALSE(EXDebugIsExtendedLoggingEnabled());
    // The entry must still exist with the value false, so it was overwritten and not removed.
    EXPECT_FALSE(defaults.objectForKey("EXExtendedLogging").isNull());
    EXPECT_FALSE(defaults.boolForKey("EXExtendedLogging"));

    // Switching on and off keeps the date and returns to level 3.
    EXDebugEnableExtendedLogging();
    clock_->advance(10);
    EXDebugDisableExtendedLogging();
    EXPECT_EQ(EXDebugLogLevel, 3);
    EXPECT_EQ(defaults.dateForKey("EXDateOfEnableExtendedLogging"), kStart);
}

TEST_F(EXDebugTest, LogFilesAreNamedSizedCountedAndAgedInTheLogFolder) {
    configure();
    configure();                                    // a second configuration adds no second file output
    // The capture was added by both configure calls too and still counts once.
    EXPECT_EQ(logfw::Log::allLoggers().size(), 4u); // system log, console, file, capture

    EXLogError("first");
    auto file = EXDebugFileLogger()->currentLogFilePath();
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, logsDirectory() / "Vindel Test 2024-03-05 14-07.log");
    EXPECT_EQ(EXDebugLogsDirectory(), logsDirectory().string());

    // About 1.6 MB of lines: every file stays within 524,288 bytes and only three are kept. Only the file
    // output stays registered, to spare the console and the system log.
    logfw::Log::removeAllLoggers();
    logfw::Log::addLogger(EXDebugFileLogger());
    const std::string payload(1000, 'p');
    // 1600 lines of more than 1000 bytes exceed three files of 524288 bytes, so at least a fourth
    // is needed and the oldest has to be deleted.
    for (int i = 0; i < 1600; ++i) {
        if (i % 400 == 0) {
            clock_->advance(60); // new files get new names without attempt numbers
        }
        EXLogError("%s", payload.c_str());
    }
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(logsDirectory())) {
        files.push_back(entry.path());
        EXPECT_LE(std::filesystem::file_size(entry.path()), 524288u) << entry.path();
    }
    EXPECT_EQ(files.size(), 3u);

    // A week later the next line starts a new file.
    auto before = *EXDebugFileLogger()->currentLogFilePath();
    clock_->advance(604800);
    EXLogError("next week");
    auto after = *EXDebugFileLogger()->currentLogFilePath();
    EXPECT_NE(after, before);
    // The loop moved the clock on by 60 seconds four times, from 14:07:30 to 14:11:30, and 604800
    // seconds are seven days, so 5 March becomes 12 March.
    EXPECT_EQ(after.filename().string(), "Vindel Test 2024-03-12 14-11.log");
    EXPECT_NE(readFile(after).find("ERROR: next week @ EXDebugTests:"), std::string::npos);
}

TEST_F(EXDebugTest, LogFolderIsCreatedAndExcludedFromBackup) {
    // Nothing has been configured here, so asking for the path must be enough to create the
    // folder.
    std::string directory = EXDebugLogsDirectory();
    EXPECT_EQ(directory, logsDirectory().string());
    EXPECT_TRUE(std::filesystem::is_directory(directory));

    // Where the file system keeps extended attributes, the folder carries the mark.
    auto probe = root_ / "probe";
    std::ofstream(probe) << "x";
    ASSERT_TRUE(fnd::setExcludedFromBackup(probe, true));
    // Setting the mark reports success even where the file system cannot keep it, so a probe file
    // is read back first to decide whether the folder can be checked.
    if (fnd::isExcludedFromBackup(probe)) {
        EXPECT_TRUE(fnd::isExcludedFromBackup(directory));
    }
}

TEST_F(EXDebugTest, FlagWordsAreLookedUpInTheMainBundle) {
    EXDebugFormatter formatter;
    // The test bundle contains only an Info.plist and no translations, so these are the words used
    // when none is found.
    EXPECT_EQ(formatter.ex_localizedLogFlagForFlagValue(1), "ERROR");
    EXPECT_EQ(formatter.ex_localizedLogFlagForFlagValue(2), "WARNING");
    EXPECT_EQ(formatter.ex_localizedLogFlagForFlagValue(4), "INFO");
    EXPECT_EQ(formatter.ex_localizedLogFlagForFlagValue(16), std::nullopt);
    // 3 combines the flags 1 and 2. Only a single flag has a word, so a combination gives none.
    EXPECT_EQ(formatter.ex_localizedLogFlagForFlagValue(3), std::nullopt);
}

} // namespace
