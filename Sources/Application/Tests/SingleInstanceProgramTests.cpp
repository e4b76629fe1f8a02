// One vindel per sandbox, as users meet it: the test holds the sandbox as a running vindel would and checks what a
// later vindel does: hands its request over (made absolute) and exits with the answer's status, refuses a run that
// needs the stores to itself, or waits for a holder that does not listen.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/MainLoop.h"
#include "Foundation/Tests/TestFolders.h"
#include "ProgramRun.h"
#include "System/SingleInstance.h"

namespace {

namespace fs = std::filesystem;

// Runs the program while the main loop serves the test's handler.
VDProgramRun runServed(const fs::path& sandbox, const std::vector<std::string>& arguments) {
    auto run = std::async(std::launch::async, [&] { return VDRunProgram(sandbox, arguments); });
    fnd::MainLoop::runUntil([&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 240);
    return run.get();
}

TEST(SingleInstanceProgram, ALaterVindelHandsItsRequestToTheRunningOneOrWaitsForIt) {
    const fs::path sandbox = fnd::test::freshTestFolder("vindel-instance");
    fs::create_directories(sandbox);
    // The document handed over is made absolute against the folder the later program runs in (the test's).
    const fs::path document = fs::current_path() / "notes.vindelpack";
    { std::ofstream(document) << "PK"; }
    auto owner = sys::SingleInstance::tryAcquire(sandbox / "run", nullptr);
    ASSERT_TRUE(owner);
    std::vector<std::vector<std::string>> received;
    ASSERT_TRUE(owner->listen(
        [&](const std::vector<std::string>& words, sys::SingleInstance::Reply reply) {
            received.push_back(words);
            reply({words[0] == "open" ? 2 : 0, "took " + words[0]});
        },
        nullptr));

    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> words; // empty: nothing handed over
        int status;
        const char* says;
    };
    const Case cases[] = {
        {{"--continue-search", "milk tea"}, {"continue-search", "milk tea"}, 0, "took continue-search"},
        {{"--continue-note", "local@20261214-A519", "--shortcut", "com.morvane.vindel.shortcut.addnote"},
         {"shortcut", "com.morvane.vindel.shortcut.addnote", "continue-note", "local@20261214-A519"},
         0,
         "took shortcut"},
        {{"notes.vindelpack"}, {"open", (fs::current_path() / "notes.vindelpack").string()}, 2, "took open"},
        {{"missing.vindelpack"}, {}, 1, "No such file: missing.vindelpack"},
        {{}, {"activate", ""}, 0, "took activate"},
        {{"--export-archive", "x.vindelpack"}, {}, 1, "another vindel is open in this sandbox"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.front());
        received.clear();
        const VDProgramRun run = runServed(sandbox, c.arguments);
        EXPECT_EQ(run.status, c.status) << run.output << run.errors;
        EXPECT_NE((run.output + run.errors).find(c.says), std::string::npos) << run.output << run.errors;
        if (c.words.empty()) {
            EXPECT_TRUE(received.empty());
        } else {
            EXPECT_EQ(received, std::vector<std::vector<std::string>>{c.words});
        }
    }
    EXPECT_FALSE(fs::exists(sandbox / "Documents" / "Note Stores")) << "a forwarding run opened the stores";

    // A holder that does not listen (a run without a window) is waited for; then the later run goes ahead.
    owner.reset();
    owner = sys::SingleInstance::tryAcquire(sandbox / "run", nullptr);
    ASSERT_TRUE(owner);
    // (Without the first launch's sample notes: the run only has to load the stores.)
    auto run = std::async(std::launch::async, [&] {
        return VDRunProgram(sandbox, {"--headless", "-sampleNotesImported", "YES"});
    });
    // The holder lets go only once the later run says it waits (however slowly that run starts).
    const auto saysItWaits = [] {
        std::ifstream errors(VDProgramErrorsFile());
        const std::string text((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
        return text.find("waiting for the other vindel") != std::string::npos;
    };
    while (!saysItWaits() && run.wait_for(std::chrono::milliseconds(20)) == std::future_status::timeout) {
    }
    EXPECT_EQ(run.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "went ahead while held";
    owner.reset();
    const VDProgramRun later = run.get();
    EXPECT_EQ(later.status, 0) << later.output << later.errors;
    EXPECT_NE(later.errors.find("waiting for the other vindel of this sandbox"), std::string::npos) << later.errors;
    EXPECT_NE(later.output.find("Note stores loaded"), std::string::npos) << later.output;
    fs::remove(document);
    fs::remove_all(sandbox);
}

TEST(SingleInstanceProgram, AQuestionTheWindowAsksIsPrintedAtOnceAndTheUsersAnswerEndsTheRun) {
    const fs::path sandbox = fnd::test::freshTestFolder("vindel-instance-asking");
    fs::create_directories(sandbox);
    auto owner = sys::SingleInstance::tryAcquire(sandbox / "run", nullptr);
    ASSERT_TRUE(owner);
    // The window's side: it asks, and answers only when the test answers for the user.
    std::optional<sys::SingleInstance::Reply> open;
    ASSERT_TRUE(owner->listen(
        [&](const std::vector<std::string>&, sys::SingleInstance::Reply reply) {
            reply({0, "\"Download Sample Notes?\": https://example.org/notes.vindelzar (Cancel or Download)", true});
            open = reply;
        },
        nullptr));
    const auto printed = [] {
        std::ifstream errors(VDProgramErrorsFile());
        return std::string((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
    };
    struct Case {
        sys::InstanceReply answer;
        int status;
    };
    const Case cases[] = {{{0, "3 notes made from the package"}, 0}, {{3, "Cancelled in the window."}, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.message);
        open.reset();
        auto run = std::async(std::launch::async,
                              [&] { return VDRunProgram(sandbox, {"vindel://create_sample_notes?filename=notes"}); });
        const auto ended = [&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
        // The question is on the terminal while the run still waits for its answer.
        ASSERT_TRUE(fnd::MainLoop::runUntil(
            [&] { return ended() || printed().find("The window asks") != std::string::npos; }, 240));
        ASSERT_FALSE(ended()) << run.get().errors;
        EXPECT_NE(printed().find("vindel: The window asks \"Download Sample Notes?\": "
                                 "https://example.org/notes.vindelzar (Cancel or Download); answer it there."),
                  std::string::npos)
            << printed();
        ASSERT_TRUE(open);
        (*open)(c.answer);
        ASSERT_TRUE(fnd::MainLoop::runUntil(ended, 240));
        const VDProgramRun finished = run.get();
        EXPECT_EQ(finished.status, c.status) << finished.output << finished.errors;
        EXPECT_NE(finished.output.find("Handed to the vindel running in this sandbox: " + c.answer.message),
                  std::string::npos)
            << finished.output;
        EXPECT_EQ(finished.errors.find("did not"), std::string::npos) << finished.errors;
    }
    fs::remove_all(sandbox);
}

} // namespace
