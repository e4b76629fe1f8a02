// A request handed to the running window that the window answers with a question: the later vindel says at once
// that the window asks, and what; it waits while the person reads the question, and ends with the answer given in
// the window.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Journey.h"

using namespace journeys;
namespace fs = std::filesystem;

namespace {

// A later vindel started beside the window, in the journey's sandbox and environment, printing into `log`. It is
// killed when it outlives the test's checks.
class LaterVindel {
public:
    LaterVindel(const Journey& journey, const std::vector<std::string>& arguments, fs::path log)
        : log_(std::move(log)), pid_(journey.startProgram(arguments, log_, O_TRUNC)) {}
    ~LaterVindel() {
        if (pid_ > 0 && !ended()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    LaterVindel(const LaterVindel&) = delete;
    LaterVindel& operator=(const LaterVindel&) = delete;

    bool ended() {
        if (!status_ && pid_ > 0) {
            int raw = 0;
            if (waitpid(pid_, &raw, WNOHANG) == pid_) {
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            }
        }
        return status_.has_value();
    }
    int status() const { return status_.value_or(-1); }
    std::string printed() const { return fileText(log_); }

private:
    fs::path log_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

TEST(HandOffQuestionJourney, ALinkTheWindowAsksAboutIsToldAtOnceAndEndsWithTheAnswerGivenThere) {
    Journey journey;
    JOURNEY_NEEDS_DISPLAY(journey);
    ASSERT_TRUE(launchToTheList(journey));

    LaterVindel later(journey, {"vindel://create_sample_notes?filename=notes.vindelzar"},
                      journey.folder() / "handed-link.log");
    // Said while the question is up, before anyone answers it.
    ASSERT_TRUE(journey.waitUntil("the later vindel saying that the window asks", [&] {
        return later.ended() || later.printed().find("The window asks") != std::string::npos;
    })) << later.printed();
    ASSERT_FALSE(later.ended()) << later.printed();
    EXPECT_NE(later.printed().find("vindel: The window asks \"Download Sample Notes?\""), std::string::npos)
        << later.printed();
    EXPECT_NE(later.printed().find("(Cancel or Download); answer it there."), std::string::npos) << later.printed();

    // The person answers in the window: Cancel.
    ASSERT_TRUE(journey.waitForScreen("the Download Sample Notes? alert with Cancel and Download",
                                      alertShown("Download Sample Notes?", {"Cancel", "Download"})))
        << later.printed();
    ASSERT_TRUE(journey.click(byText("Cancel"), "the alert gone after Cancel",
                              showing(text("Download Sample Notes?"), false)))
        << later.printed();
    ASSERT_TRUE(journey.waitUntil("the later vindel ending with the answer given in the window", [&] {
        return later.ended();
    })) << later.printed();
    EXPECT_EQ(later.status(), 3) << later.printed();
    EXPECT_NE(later.printed().find("Handed to the vindel running in this sandbox: Cancelled in the window."),
              std::string::npos)
        << later.printed();
    EXPECT_EQ(later.printed().find("did not"), std::string::npos) << later.printed();
    journey.finalShot("handed-link-asked-and-cancelled");
}

} // namespace
