// The program's command line: which words are the picture, which are launch arguments with or without a value, and
// which are refused (exit status 2); the help text's account of the log filter; and a run whose output a log filter
// restricts to the lines that contain its text, errors and warnings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Foundation/Tests/TestFolders.h"
#include "ProgramRun.h"
#include "VDLaunchArguments.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) {
        text += " " + word;
    }
    return text;
}

// Parses `words`, expecting acceptance (ok) or a refusal whose message holds `error`; the parsed arguments when
// accepted, for the caller's own checks.
std::optional<VDLaunchArguments> parseExpecting(const std::vector<std::string>& words, bool ok, const char* error) {
    VDLaunchArguments parsed;
    std::string message;
    EXPECT_EQ(ok, VDParseLaunchArguments(words, &parsed, &message)) << message;
    if (!ok) {
        EXPECT_NE(std::string::npos, message.find(error)) << message;
        return std::nullopt;
    }
    return parsed;
}

} // namespace

TEST(LaunchArguments, PictureOptionsAndValuesAreToldApart) {
    struct Case {
        std::vector<std::string> words;
        bool ok;
        bool help;
        const char* picture; // nullptr: none
        bool detectPage;
        const char* error; // a part of the message when refused
    };
    const Case cases[] = {
        {{}, true, false, nullptr, false, nullptr},
        {{"page.jpg"}, true, false, "page.jpg", false, nullptr},
        // A log filter takes no value: the next word is the picture.
        {{"-Log[STORE]", "page.jpg"}, true, false, "page.jpg", false, nullptr},
        {{"-Log[STORE]=RED,BLUE", "-Log[SYNC]", "page.jpg"}, true, false, "page.jpg", false, nullptr},
        // ... but the user-default form of the same switch, with YES or NO after it, is accepted.
        {{"-Log[STORE]", "YES", "page.jpg"}, true, false, "page.jpg", false, nullptr},
        {{"page.jpg", "-Log[STORE]"}, true, false, "page.jpg", false, nullptr},
        {{"-VDServiceWaitTimeout", "30", "page.jpg"}, true, false, "page.jpg", false, nullptr},
        {{"-EXLoggerIncludeTiming", "YES"}, true, false, nullptr, false, nullptr},
        {{"-"}, true, false, "-", false, nullptr}, // a name, not a launch argument
        {{"--", "-odd name.jpg"}, true, false, "-odd name.jpg", false, nullptr},
        {{"--help"}, true, true, nullptr, false, nullptr},
        {{"-h", "--bogus"}, true, true, nullptr, false, nullptr}, // help ends the reading
        {{"page.jpg", "-help"}, true, true, "page.jpg", false, nullptr},
        {{"--bogus", "page.jpg"}, false, false, nullptr, false, "unknown option --bogus"},
        {{"--log", "page.jpg"}, false, false, nullptr, false, "unknown option --log"},
        {{"page.jpg", "-VDServiceWaitTimeout"}, false, false, nullptr, false, "-VDServiceWaitTimeout needs a value"},
        {{"-VDServiceWaitTimeout", "-Log[STORE]", "page.jpg"}, false, false, nullptr, false, "needs a value"},
        // The bound of every wait: a value that is no number of seconds would silently be 60.
        {{"-VDServiceWaitTimeout", "0.5", "page.jpg"}, true, false, "page.jpg", false, nullptr},
        {{"-VDServiceWaitTimeout", "abc", "page.jpg"},
         false,
         false,
         nullptr,
         false,
         "-VDServiceWaitTimeout takes a number of seconds greater than 0, not \"abc\""},
        {{"-VDServiceWaitTimeout", "0", "page.jpg"}, false, false, nullptr, false, "greater than 0"},
        {{"-VDServiceWaitTimeout", "-5", "page.jpg"}, false, false, nullptr, false, "greater than 0, not \"-5\""},
        {{"-VDServiceWaitTimeout", "-0.5"}, false, false, nullptr, false, "greater than 0, not \"-0.5\""},
        {{"-VDServiceWaitTimeout", "30s", "page.jpg"}, false, false, nullptr, false, "greater than 0"},
        {{"-Log", "[STORE]", "page.jpg"}, false, false, nullptr, false, "the text follows -Log directly"},
        {{"-Log=RED", "page.jpg"}, false, false, nullptr, false, "has no text to look for"},
        // Detection only: the picture may stand on either side; without one there is nothing to detect.
        {{"--detect-page", "page.jpg"}, true, false, "page.jpg", true, nullptr},
        {{"page.jpg", "--detect-page"}, true, false, "page.jpg", true, nullptr},
        {{"--detect-page"}, false, false, nullptr, false, "--detect-page needs a picture"},
        {{"--detect-page", "-Log[STORE]"}, false, false, nullptr, false, "--detect-page needs a picture"},
        {{"a.jpg", "b.jpg"}, false, false, nullptr, false, "one picture at a time (also got b.jpg)"},
        {{"--", "a.jpg", "b.jpg"}, false, false, nullptr, false, "one picture at a time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.words));
        const auto parsed = parseExpecting(c.words, c.ok, c.error);
        if (!parsed) {
            continue;
        }
        EXPECT_EQ(c.help, parsed->help);
        EXPECT_EQ(c.detectPage, parsed->detectPage);
        EXPECT_EQ(c.picture != nullptr, parsed->picture.has_value());
        if (c.picture && parsed->picture) {
            EXPECT_EQ(c.picture, parsed->picture->string());
        }
    }
}

TEST(LaunchArguments, HelpDocumentsTheLogFilterAsTheLoggingFacilityReadsIt) {
    const VDProgramRun run = VDRunProgram(fnd::test::freshTestFolder("vindel-arguments"), {"--help"});
    EXPECT_EQ(0, run.status);
    for (const char* text : {"-Log<TEXT>[=TAGS]", "-Log[STORE]", "takes no value", "every error and warning line",
                             "-KEY VALUE", "exit status 2", "--"}) {
        EXPECT_NE(std::string::npos, run.output.find(text)) << text << "\n" << run.output;
    }
    EXPECT_EQ(std::string::npos, run.output.find("-Log TEXT")) << "the text follows -Log directly";
}

TEST(LaunchArguments, UnknownOptionsAndMissingValuesEndTheProgramWithStatusTwo) {
    const fs::path sandbox = fnd::test::freshTestFolder("vindel-arguments");
    const std::vector<std::string> refused[] = {
        {"--bogus", VINDEL_SAMPLE_PICTURE},
        {VINDEL_SAMPLE_PICTURE, "-VDServiceWaitTimeout"},
        {"-VDServiceWaitTimeout", "abc", VINDEL_SAMPLE_PICTURE},
    };
    for (const auto& arguments : refused) {
        const VDProgramRun run = VDRunProgram(sandbox, arguments);
        EXPECT_EQ(2, run.status) << run.output << run.errors;
        EXPECT_NE(std::string::npos, run.errors.find("vindel: ")) << run.errors;
        EXPECT_EQ(std::string::npos, run.output.find("Sandbox:")) << "refused before the launch";
    }
    EXPECT_FALSE(fs::exists(sandbox)) << "nothing was made for a refused command line";
}

TEST(LaunchArguments, ALogFilterStillReadsThePictureAndWritesOnlyItsLinesErrorsAndWarnings) {
    const fs::path sandbox = fnd::test::freshTestFolder("vindel-arguments");
    fs::remove_all(sandbox);
    // Extended logging for this run, so that the store's detailed lines are written at all.
    const VDProgramRun run = VDRunProgram(sandbox, {"-EXExtendedLogging", "YES", "-Log[STORE]", VINDEL_SAMPLE_PICTURE});
    EXPECT_EQ(0, run.status) << run.output << run.errors;
    EXPECT_NE(std::string::npos, run.output.find("-image.png")) << run.output;

    std::size_t storeLines = 0;
    for (const std::string& line : linesOf(run.errors)) {
        const bool store = line.find("[STORE]") != std::string::npos;
        storeLines += store ? 1 : 0;
        EXPECT_TRUE(store || line.find("ERROR") != std::string::npos || line.find("WARNING") != std::string::npos)
            << line;
    }
    EXPECT_GT(storeLines, 0u) << "the push of the note is logged\n" << run.errors;
    std::error_code ignored;
    fs::remove_all(sandbox, ignored);
}

TEST(LaunchArguments, HeadlessAndTheWindowScale) {
    struct Case {
        std::vector<std::string> words;
        bool ok;
        bool headless;
        std::optional<double> scale;
        const char* picture; // nullptr: none
        const char* error;   // a part of the message when refused
    };
    const Case cases[] = {
        {{}, true, false, std::nullopt, nullptr, nullptr},
        {{"--headless"}, true, true, std::nullopt, nullptr, nullptr},
        {{"--headless", "page.jpg"}, true, true, std::nullopt, "page.jpg", nullptr},
        {{"--scale", "0.5"}, true, false, 0.5, nullptr, nullptr},
        {{"--scale=1"}, true, false, 1.0, nullptr, nullptr},
        {{"--scale", "0.125", "--headless"}, true, true, 0.125, nullptr, nullptr},
        // The number after --scale is its value, not a picture.
        {{"--scale", "2", "page.jpg"}, true, false, 2.0, "page.jpg", nullptr},
        {{"--scale"}, false, false, std::nullopt, nullptr, "--scale needs a number"},
        {{"--scale", "page.jpg"}, false, false, std::nullopt, nullptr, "got \"page.jpg\""},
        {{"--scale", "0"}, false, false, std::nullopt, nullptr, "from 0.125 to 4"},
        {{"--scale", "-1"}, false, false, std::nullopt, nullptr, "--scale needs a number"},
        {{"--scale=5"}, false, false, std::nullopt, nullptr, "--scale needs a number"},
        {{"--scale", "0.5x"}, false, false, std::nullopt, nullptr, "--scale needs a number"},
        {{"--scale", "nan"}, false, false, std::nullopt, nullptr, "--scale needs a number"},
        // The desktop's entry: the document opens in the window, which cannot go with --headless.
        {{"--window", "notes.vindelpack"}, true, false, std::nullopt, "notes.vindelpack", nullptr},
        {{"--window", "--headless", "notes.vindelpack"}, false, false, std::nullopt, nullptr, "cannot go together"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.words));
        const auto parsed = parseExpecting(c.words, c.ok, c.error);
        if (!parsed) {
            continue;
        }
        EXPECT_EQ(c.headless, parsed->headless);
        EXPECT_EQ(c.scale, parsed->scale);
        EXPECT_EQ(c.picture != nullptr, parsed->picture.has_value());
        EXPECT_EQ(std::find(c.words.begin(), c.words.end(), "--window") != c.words.end(), parsed->window);
    }
}

TEST(LaunchArguments, ServiceStoreCommands) {
    struct Case {
        std::vector<std::string> words;
        const char* error; // nullptr: accepted
        const char* signIn;
        const char* store;
        bool listNotes;
    };
    const Case cases[] = {
        {{"--sign-in", "iCloud"}, nullptr, "iCloud", nullptr, false},
        {{"--sign-in=Dropbox", "-VDServiceWaitTimeout", "5"}, nullptr, "Dropbox", nullptr, false},
        {{"--sign-in"}, "--sign-in needs the service", nullptr, nullptr, false},
        {{"--sign-in", "-Log[STORE]"}, "--sign-in needs the service", nullptr, nullptr, false},
        {{"--sign-out"}, "--sign-out needs the service", nullptr, nullptr, false},
        {{"--store", "iCloud", "page.jpg"}, nullptr, nullptr, "iCloud", false},
        {{"page.jpg", "--store=local", "--list-notes"}, nullptr, nullptr, "local", true},
        // Without a picture the type is only turned on for the listing.
        {{"--store", "iCloud", "--list-notes"}, nullptr, nullptr, "iCloud", true},
        {{"--list-notes"}, nullptr, nullptr, nullptr, true},
        {{"--store", "iCloud"}, "--store needs a picture", nullptr, nullptr, false},
        {{"--store", "--list-notes"}, "--store needs a store type", nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.words));
        const auto parsed = parseExpecting(c.words, c.error == nullptr, c.error);
        if (!parsed) {
            continue;
        }
        EXPECT_EQ(c.signIn ? std::optional<std::string>(c.signIn) : std::nullopt, parsed->signIn);
        EXPECT_EQ(c.store ? std::optional<std::string>(c.store) : std::nullopt, parsed->store);
        EXPECT_EQ(c.listNotes, parsed->listNotes);
    }
}

TEST(LaunchArguments, SignInToAnUnknownServiceNamesTheKnownOnes) {
    const VDProgramRun run = VDRunProgram(fnd::test::freshTestFolder("vindel-arguments"), {"--sign-in", "Nowhere"});
    EXPECT_EQ(2, run.status) << run.output << run.errors;
    EXPECT_NE(std::string::npos, run.errors.find("no sign-in for \"Nowhere\" (known: iCloud")) << run.errors;
}

TEST(LaunchArguments, SignOutParsesItsServiceAndTellsWhenNothingWasLinked) {
    const auto parsed = parseExpecting({"--sign-out=Evernote"}, true, nullptr);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->signOut, "Evernote");
    const auto folder = fnd::test::freshTestFolder("vindel-sign-out");
    VDProgramRun run = VDRunProgram(folder, {"--sign-out", "dropbox"});
    EXPECT_EQ(0, run.status) << run.output << run.errors;
    EXPECT_NE(std::string::npos, run.output.find("No account was linked to Dropbox.")) << run.output;
    run = VDRunProgram(folder, {"--sign-out", "Nowhere"});
    EXPECT_EQ(2, run.status) << run.output << run.errors;
    EXPECT_NE(std::string::npos, run.errors.find("no sign-out for \"Nowhere\"")) << run.errors;
}

TEST(LaunchArguments, ContinuationsNeedTheirValues) {
    struct Case {
        std::vector<std::string> words;
        const char* error; // nullptr: accepted
        std::optional<std::string> note, search;
    };
    const Case cases[] = {
        {{"--continue-note", "local@20261214-A519"}, nullptr, "local@20261214-A519", std::nullopt},
        {{"--continue-note=iCloud@a@b"}, nullptr, "iCloud@a@b", std::nullopt},
        {{"--continue-search", "milk tea"}, nullptr, std::nullopt, "milk tea"},
        {{"--continue-search=-x"}, nullptr, std::nullopt, "-x"},
        {{"--continue-note", "local"}, "--continue-note needs the note's store type and identifier", {}, {}},
        {{"--continue-note", "@id"}, "--continue-note needs", {}, {}},
        {{"--continue-note", "local@"}, "--continue-note needs", {}, {}},
        {{"--continue-note"}, "--continue-note needs", {}, {}},
        {{"--continue-search"}, "--continue-search needs the text", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words.front());
        VDLaunchArguments parsed;
        std::string error;
        const bool ok = VDParseLaunchArguments(c.words, &parsed, &error);
        ASSERT_EQ(ok, c.error == nullptr) << error;
        if (c.error) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(parsed.continueNote, c.note);
        EXPECT_EQ(parsed.continueSearch, c.search);
        EXPECT_FALSE(parsed.picture);
    }
}

// The run each command line takes, with and without a display, and the run a window run falls back to when its
// window cannot be opened.
TEST(LaunchArguments, EachCommandLineTakesOneRun) {
    struct Case {
        std::vector<std::string> words;
        bool display;
        VDRun run;
        std::optional<VDRun> withoutWindow;
    };
    // "notes.vindelarchive" stands for a document other than a picture, every other picture word for a picture.
    const Case cases[] = {
        {{"--detect-page", "page.jpg"}, true, VDRun::DetectPage, std::nullopt},
        {{"--take-picture"}, true, VDRun::TakePicture, std::nullopt},
        {{"--camera-library"}, true, VDRun::CameraLibrary, std::nullopt},
        {{"--sign-in", "dropbox"}, true, VDRun::SignIn, std::nullopt},
        {{"--sign-out", "dropbox"}, false, VDRun::SignOut, std::nullopt},
        {{"--camera"}, true, VDRun::CameraInWindow, std::nullopt},
        {{"--camera"}, false, VDRun::Camera, std::nullopt},
        {{"--camera", "--headless"}, true, VDRun::Camera, std::nullopt},
        {{"--export-archive", "out.vindelarchive"}, true, VDRun::ExportArchive, std::nullopt},
        {{"--window", "notes.vindelarchive"}, true, VDRun::DocumentInWindow, VDRun::OpenDocument},
        {{"--window", "notes.vindelarchive"}, false, VDRun::OpenDocument, std::nullopt},
        {{"notes.vindelarchive"}, true, VDRun::OpenDocument, std::nullopt},
        {{"--list-notes"}, true, VDRun::ListNotes, std::nullopt},
        {{"--store", "dropbox", "--list-notes"}, false, VDRun::ListNotes, std::nullopt},
        {{}, true, VDRun::Window, VDRun::LoadStores},
        {{"--shortcut", "new-note"}, true, VDRun::Window, VDRun::LoadStores},
        {{"--continue-search", "milk"}, true, VDRun::Window, VDRun::Continuation},
        {{"--continue-search", "milk"}, false, VDRun::Continuation, std::nullopt},
        {{}, false, VDRun::LoadStores, std::nullopt},
        {{"--headless"}, true, VDRun::LoadStores, std::nullopt},
        {{"page.jpg"}, true, VDRun::PictureInWindow, VDRun::Picture},
        {{"page.jpg"}, false, VDRun::Picture, std::nullopt},
        {{"--headless", "page.jpg"}, true, VDRun::Picture, std::nullopt},
        // A note for a named store, or one listed after, is made without the window.
        {{"--store", "dropbox", "page.jpg"}, true, VDRun::Picture, std::nullopt},
        {{"--list-notes", "page.jpg"}, true, VDRun::Picture, std::nullopt},
        // The camera with a picture given makes a note of the picture.
        {{"--camera", "--headless", "page.jpg"}, true, VDRun::Picture, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.words) + (c.display ? " (display)" : " (no display)"));
        const auto parsed = parseExpecting(c.words, true, nullptr);
        ASSERT_TRUE(parsed);
        int looked = 0;
        const VDRun run = VDChooseRun(*parsed, c.display, [&] {
            ++looked;
            return parsed->picture->string() != "notes.vindelarchive";
        });
        EXPECT_EQ(c.run, run);
        EXPECT_EQ(c.withoutWindow, VDRunWithoutWindow(run, *parsed));
        // The tools that run alone never look at the picture's file.
        if (run == VDRun::DetectPage) {
            EXPECT_EQ(0, looked);
        }
    }
}
