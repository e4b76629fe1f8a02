// One vindel per sandbox, as users meet it: the test holds the sandbox as a running vindel would and checks what a
// later vindel does: hands its request over (made absolute) and exits with the answer's status, refuses a run that
// needs the stores to itself, or waits for a holder that does not listen.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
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

} // namespace
