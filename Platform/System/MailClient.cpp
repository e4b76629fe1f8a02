#include "System/MailClient.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "Foundation/DispatchQueue.h"
#include "Foundation/PropertyList.h"
#include "System/DesktopLauncher.h"

namespace sys {

namespace {

// Whether `program` names an executable file, directly or through PATH.
bool isProgramOnPath(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return ::access(program.c_str(), X_OK) == 0;
    }
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

} // namespace

MailClient& MailClient::shared() {
    static MailClient client;
    return client;
}

bool MailClient::canSendMail() const {
    std::string program;
    {
        std::lock_guard lock(mutex_);
        if (testMode_) {
            return testCanSend_;
        }
        program = program_;
    }
    return (isSet("DISPLAY") || isSet("WAYLAND_DISPLAY")) && isProgramOnPath(program);
}

std::vector<std::string> MailClient::argumentsForMessage(const MailMessage& message, const std::string& program) {
    std::vector<std::string> argv{program};
    for (const auto& cc : message.ccRecipients) {
        argv.insert(argv.end(), {"--cc", cc});
    }
    for (const auto& bcc : message.bccRecipients) {
        argv.insert(argv.end(), {"--bcc", bcc});
    }
    if (!message.subject.empty()) {
        argv.insert(argv.end(), {"--subject", message.subject});
    }
    if (!message.body.empty()) {
        argv.insert(argv.end(), {"--body", message.body});
    }
    for (const auto& attachment : message.attachments) {
        argv.insert(argv.end(), {"--attach", attachment.string()});
    }
    // Recipients last. xdg-email takes no "--" marker, so an address starting with "-" (never a real one) is left
    // out rather than read as an option.
    for (const auto& to : message.toRecipients) {
        if (!to.empty() && to.front() != '-') {
            argv.push_back(to);
        }
    }
    return argv;
}

bool MailClient::send(const MailMessage& message, fnd::Error* error) {
    std::string program;
    double timeout = 0;
    {
        std::lock_guard lock(mutex_);
        if (testMode_) {
            RecordedMessage recorded{message, {}};
            for (const auto& attachment : message.attachments) {
                auto data = fnd::readFileData(attachment);
                recorded.attachmentContents.emplace_back(data ? std::string(data->begin(), data->end()) : "");
            }
            sent_.push_back(std::move(recorded));
            if (!testSendSucceeds_) {
                fnd::setError(error, fnd::Error::withDescription(kDesktopLauncherErrorDomain, 3,
                                                                 program_ + " ended with status 1."));
            }
            return testSendSucceeds_;
        }
        program = program_;
        timeout = timeout_;
    }
    // Without a mail program for mailto: addresses, xdg-email passes the message on to the web browser, which takes
    // it and shows nothing: the desktop is asked first, and the message refused as having no program to go to.
    if (!DesktopLauncher::shared().canOpenURL("mailto:")) {
        fnd::setError(error, fnd::Error::withDescription(kDesktopLauncherErrorDomain, 1,
                                                         "No program of this desktop opens mailto: addresses."));
        return false;
    }
    return DesktopLauncher::shared().run(argumentsForMessage(message, program), timeout, nullptr, error);
}

void MailClient::send(const MailMessage& message,
                      std::function<void(bool sent, const std::optional<fnd::Error>&)> completion) {
    fnd::DispatchQueue::global()->async([this, message, completion = std::move(completion)] {
        fnd::Error error;
        const bool sent = send(message, &error);
        std::optional<fnd::Error> reported;
        if (!sent) {
            reported = error;
        }
        fnd::DispatchQueue::main()->async([completion, sent, reported] {
            if (completion) {
                completion(sent, reported);
            }
        });
    });
}

double MailClient::timeout() const {
    std::lock_guard lock(mutex_);
    return timeout_;
}

void MailClient::setTimeout(double seconds) {
    std::lock_guard lock(mutex_);
    timeout_ = seconds;
}

std::string MailClient::program() const {
    std::lock_guard lock(mutex_);
    return program_;
}

void MailClient::setProgram(std::string program) {
    std::lock_guard lock(mutex_);
    program_ = std::move(program);
}

void MailClient::setTestMode(bool on) {
    std::lock_guard lock(mutex_);
    testMode_ = on;
    testCanSend_ = true;
    testSendSucceeds_ = true;
    sent_.clear();
}

bool MailClient::testMode() const {
    std::lock_guard lock(mutex_);
    return testMode_;
}

void MailClient::setTestCanSendMail(bool can) {
    std::lock_guard lock(mutex_);
    testCanSend_ = can;
}

void MailClient::setTestSendSucceeds(bool succeeds) {
    std::lock_guard lock(mutex_);
    testSendSucceeds_ = succeeds;
}

std::vector<MailClient::RecordedMessage> MailClient::sentMessages() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

void MailClient::clearSentMessages() {
    std::lock_guard lock(mutex_);
    sent_.clear();
}

} // namespace sys
