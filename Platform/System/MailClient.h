// MailClient: hands a message to the desktop's mail program. It runs `xdg-email` with the message as an argument
// vector (never a shell): `xdg-email [--cc A]... [--bcc B]... [--subject S] [--body B] --attach F... [to...]`, which
// opens the user's mail program with a new message filled in; the user sends it there. The run is bounded (30 s
// unless set); exit status 0 means the program took the message. A desktop that names no program for mailto:
// addresses (DesktopLauncher::canOpenURL) has none to take it: the message is refused, as with the program missing. The mail program can be used when `xdg-email`
// is on PATH and a display is set (DISPLAY or WAYLAND_DISPLAY).
//
// In test mode nothing is run: messages are recorded, and whether sending works and whether mail can be sent at
// all are set by the test.
//
// Ownership: shared() lives for the process. Threads: any; send() blocks for up to the timeout, so the main queue
// uses the asynchronous form, whose completion runs on the main queue.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Error.h"

namespace sys {

struct MailMessage {
    std::vector<std::string> toRecipients;
    std::vector<std::string> ccRecipients;
    std::vector<std::string> bccRecipients;
    std::string subject;
    std::string body;
    std::vector<std::filesystem::path> attachments;
    bool operator==(const MailMessage&) const = default;
};

class MailClient {
public:
    static MailClient& shared();

    MailClient(const MailClient&) = delete;
    MailClient& operator=(const MailClient&) = delete;

    // Whether a mail program can be asked: the program on PATH and a display set (test mode: as set).
    bool canSendMail() const;
    // Runs the program with the message and waits for it at most timeout(); true when it exited with status 0.
    // Errors are the desktop launcher's (sys::kDesktopLauncherErrorDomain).
    [[nodiscard]] bool send(const MailMessage& message, fnd::Error* error = nullptr);
    // The same on a global queue; the completion runs on the main queue.
    void send(const MailMessage& message, std::function<void(bool sent, const std::optional<fnd::Error>&)> completion);

    // The argument vector send() runs.
    static std::vector<std::string> argumentsForMessage(const MailMessage& message, const std::string& program);

    // Seconds send() waits (30 unless set).
    double timeout() const;
    void setTimeout(double seconds);
    // The program run ("xdg-email" unless set; looked up on PATH).
    std::string program() const;
    void setProgram(std::string program);

    // ---- Test mode ----------------------------------------------------------------------------------------------
    void setTestMode(bool on);
    bool testMode() const;
    void setTestCanSendMail(bool can);
    // Whether a recorded send succeeds (true unless set).
    void setTestSendSucceeds(bool succeeds);
    // The messages recorded in test mode, with the attachments' bytes read at the time of the send.
    struct RecordedMessage {
        MailMessage message;
        std::vector<std::string> attachmentContents;
    };
    std::vector<RecordedMessage> sentMessages() const;
    void clearSentMessages();

private:
    MailClient() = default;

    mutable std::mutex mutex_;
    bool testMode_ = false;
    bool testCanSend_ = true;
    bool testSendSucceeds_ = true;
    double timeout_ = 30.0;
    std::string program_ = "xdg-email";
    std::vector<RecordedMessage> sent_;
};

} // namespace sys
