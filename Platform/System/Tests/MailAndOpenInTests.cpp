// The desktop hand-offs of sharing, run for real against stand-ins: an `xdg-email` script first on PATH that records
// its arguments, and a `.desktop` file (in a data folder of the test's own) whose Exec line records its arguments.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "Foundation/Tests/PollWait.h"
#include "System/ApplicationRegistry.h"
#include "System/DesktopLauncher.h"
#include "System/MailClient.h"

namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

fs::path writeScript(const fs::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    return path;
}

// Sets an environment variable for the test's span.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class HandOffTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("vindel-handoff-" + std::to_string(getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "bin");
        // The desktop names its mail program for mailto: addresses (none while MAIL_HANDLER is empty).
        writeScript(folder_ / "bin" / "query-handler", "printf '%s\\n' \"${MAIL_HANDLER-mail.desktop}\"");
        sys::DesktopLauncher::shared().setQueryProgram((folder_ / "bin" / "query-handler").string());
    }
    void TearDown() override {
        sys::MailClient::shared().setTestMode(false);
        sys::MailClient::shared().setTimeout(30);
        sys::DesktopLauncher::shared().setQueryProgram("xdg-mime");
        sys::ApplicationRegistry::shared().setTestMode(false);
        fs::remove_all(folder_);
    }
    fs::path folder_;
};

TEST_F(HandOffTest, MailRunsTheProgramOnThePathWithTheMessageAsArgumentsAndReportsItsExit) {
    auto& mail = sys::MailClient::shared();
    const fs::path record = folder_ / "arguments";
    writeScript(folder_ / "bin" / "xdg-email", "printf '%s|' \"$@\" > '" + record.string() + "'\nexit ${MAIL_EXIT:-0}");
    ScopedEnv path("PATH", (folder_ / "bin").string() + ":" + std::getenv("PATH"));
    {
        ScopedEnv display("DISPLAY", "");
        ScopedEnv wayland("WAYLAND_DISPLAY", "");
        EXPECT_FALSE(mail.canSendMail()) << "no display: no mail program to show";
    }
    ScopedEnv display("DISPLAY", ":99");
    EXPECT_TRUE(mail.canSendMail());

    sys::MailMessage message;
    message.toRecipients = {"a@example.org", "-x"};
    message.subject = "Note; $(touch /tmp/nope)";
    message.body = "Line one\nline two";
    message.attachments = {folder_ / "Note 2017-05-03 003.pdf"};
    fnd::Error error;
    ASSERT_TRUE(mail.send(message, &error)) << error.description();
    EXPECT_EQ(readText(record), "--subject|Note; $(touch /tmp/nope)|--body|Line one\nline two|--attach|" +
                                    (folder_ / "Note 2017-05-03 003.pdf").string() + "|a@example.org|");

    ScopedEnv fails("MAIL_EXIT", "3");
    EXPECT_FALSE(mail.send(message, &error));
    EXPECT_EQ(error.code, 3);
    {
        // No program for mailto: the message goes nowhere (xdg-email would hand it to the browser), as with no
        // mail program at all.
        fs::remove(record);
        ScopedEnv noHandler("MAIL_HANDLER", "");
        EXPECT_FALSE(mail.send(message, &error));
        EXPECT_EQ(error.code, 1);
        EXPECT_FALSE(fs::exists(record)) << "xdg-email is not run";
    }
    {
        ScopedEnv nothing("PATH", (folder_ / "empty").string());
        EXPECT_FALSE(mail.canSendMail());
    }
}

TEST_F(HandOffTest, MailThatDoesNotAnswerInTimeFails) {
    auto& mail = sys::MailClient::shared();
    writeScript(folder_ / "bin" / "slow-mail", "sleep 5");
    mail.setProgram((folder_ / "bin" / "slow-mail").string());
    mail.setTimeout(0.2);
    fnd::Error error;
    EXPECT_FALSE(mail.send(sys::MailMessage{}, &error));
    EXPECT_EQ(error.code, 2);
    mail.setProgram("xdg-email");
}

// GIO reads the data folders once per process, so this is the one test of the program that asks it.
TEST_F(HandOffTest, OpenInListsTheRegisteredApplicationsAndLaunchesOneWithTheFile) {
    const fs::path data = folder_ / "data";
    fs::create_directories(data / "applications");
    const fs::path record = folder_ / "launched";
    writeScript(folder_ / "bin" / "record-open", "printf '%s|' \"$@\" > '" + record.string() + ".part'\nmv '" +
                                                     record.string() + ".part' '" + record.string() + "'");
    std::ofstream(data / "applications" / "vindel-test-viewer.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test Viewer\nExec=" << (folder_ / "bin" / "record-open").string()
        << " %f\nMimeType=image/jpeg;image/png;\n";
    std::ofstream(data / "applications" / "vindel-test-hidden.desktop")
        << "[Desktop Entry]\nType=Application\nName=Hidden\nNoDisplay=true\nExec=/bin/true %f\nMimeType=image/jpeg;\n";
    // GIO finds applications by type through the folder's index, which installing a desktop file updates.
    std::ofstream(data / "applications" / "mimeinfo.cache")
        << "[MIME Cache]\nimage/jpeg=vindel-test-hidden.desktop;vindel-test-viewer.desktop;\n"
        << "image/png=vindel-test-viewer.desktop;\n";
    ScopedEnv home("XDG_DATA_HOME", (folder_ / "home").string());
    ScopedEnv dirs("XDG_DATA_DIRS", data.string() + ":/usr/share");
    ScopedEnv config("XDG_CONFIG_HOME", (folder_ / "config").string());

    const fs::path picture = folder_ / "Note 2017-05-03 003.jpeg";
    std::ofstream(picture, std::ios::binary) << "\xFF\xD8\xFF\xE0" << std::string(60, '\0');
    EXPECT_EQ(sys::ApplicationRegistry::mimeTypeForFile(picture), "image/jpeg");
    auto& registry = sys::ApplicationRegistry::shared();
    const auto applications = registry.applicationsForFile(picture);
    ASSERT_FALSE(applications.empty());
    EXPECT_EQ(std::count(applications.begin(), applications.end(),
                         sys::DesktopApplication{"vindel-test-viewer.desktop", "Test Viewer"}),
              1);
    for (const auto& application : applications) {
        EXPECT_NE(application.identifier, "vindel-test-hidden.desktop");
    }
    EXPECT_TRUE(registry.applicationsForMimeType("application/x-vindel-nothing-opens-this").empty());

    fnd::Error error;
    ASSERT_TRUE(registry.launch("vindel-test-viewer.desktop", picture, &error)) << error.description();
    // The viewer is a program of its own, started detached: nothing of ours learns when it has run, so its
    // record is looked for now and then.
    EXPECT_TRUE(fnd::test::pollUntil([&] { return fs::exists(record); }, 5));
    EXPECT_EQ(readText(record), picture.string() + "|");
    EXPECT_FALSE(registry.launch("vindel-no-such-application.desktop", picture, &error));
    EXPECT_EQ(error.code, 1);
}

} // namespace
