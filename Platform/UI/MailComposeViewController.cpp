/*
 * Takes a message from its setters to the desktop's mail program and reports one outcome.
 * Appearing on screen calls send(), which writes the attachments out as files, passes their paths
 * to the shared client and ends in finish(), where cancel() ends too. sending_ keeps the message
 * from being handed over twice, and finished_ keeps the outcome from being reported twice. The
 * setters have to be called before the controller is presented: loadView() fills its labels from
 * the subject and attachments once, and send() copies the message as it stands.
 */
#include "UI/MailComposeViewController.h"

#include <stdlib.h>

#include <algorithm>

#include "Foundation/AtomicFileWriter.h"
#include "Foundation/Sandbox.h"
#include "System/MailClient.h"
#include "UI/Button.h"
#include "UI/Label.h"
#include "UI/View.h"

namespace ui {

namespace {

std::filesystem::path mailFolder() {
    return fnd::Sandbox::path(fnd::Sandbox::Folder::Temporary) / "com.morvane.mail";
}

// A folder of the message's own in the sandbox's temporary folder, readable by this user only (mkdtemp makes it
// 0700): the attachments may be private notes and the mail program runs as the same user.
std::filesystem::path makePrivateFolder(fnd::Error* error) {
    const auto parent = mailFolder();
    // The code only keeps create_directories from throwing; a parent that could not be made shows
    // up as mkdtemp failing, which sets the error.
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    std::string pattern = (parent / "message-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        fnd::setError(error, fnd::Error::posix(errno, parent.string()));
        return {};
    }
    // mkdtemp has replaced the X's in place, so the pattern now holds the real path. An empty path
    // means failure to the caller.
    return pattern;
}

} // namespace

MailComposeViewController::MailComposeViewController() {
    setTitle(std::string("New Message"));
}

// Deletes the parent of all message folders, one made in this run included, so it must not run
// once a message has been handed over.
void MailComposeViewController::cleanupTemporaryDirectory() {
    std::error_code ec;
    std::filesystem::remove_all(mailFolder(), ec);
}

bool MailComposeViewController::canSendMail() {
    return sys::MailClient::shared().canSendMail();
}

void MailComposeViewController::setMessageBody(std::string body, bool isHTML) {
    (void)isHTML;
    body_ = std::move(body);
}

void MailComposeViewController::addAttachmentData(fnd::Data data, std::string mimeType, std::string fileName) {
    std::string name = std::filesystem::path(fileName).filename().string();
    // "notes/a.txt" has been cut to "a.txt", but "notes/" leaves an empty name and ".." stays
    // "..", neither of which can name a file inside the message's folder.
    if (name.empty() || name == "." || name == "..") {
        name = "Attachment";
    }
    attachments_.push_back({std::move(data), std::move(mimeType), std::move(name)});
}

void MailComposeViewController::send() {
    // sending_ is not reset after a failure, so another try needs a new controller. A cancel
    // before the view appears also stops the send here.
    if (sending_ || finished_) {
        return;
    }
    sending_ = true;
    sys::MailMessage message{to_, cc_, bcc_, subject_, body_, {}};
    if (!attachments_.empty()) {
        fnd::Error error;
        folder_ = makePrivateFolder(&error);
        if (folder_.empty()) {
            finish(MailComposeResult::Failed, error);
            return;
        }
        for (const auto& attachment : attachments_) {
            auto written = fnd::writeNewFileData(folder_, attachment.fileName, attachment.data, &error);
            // The first attachment that fails ends the send, so the program does not get a message
            // with only some of its files.
            if (!written) {
                finish(MailComposeResult::Failed, error);
                return;
            }
            message.attachments.push_back(*written);
        }
    }
    // Held until the mail program has had the files, even when the caller lets go first.
    auto self = std::static_pointer_cast<MailComposeViewController>(shared_from_this());
    // An answer that comes after Cancel still arrives here, and finish() drops it.
    sys::MailClient::shared().send(message, [self](bool sent, const std::optional<fnd::Error>& error) {
        self->finish(sent ? MailComposeResult::Saved : MailComposeResult::Failed, error);
    });
}

void MailComposeViewController::cancel() {
    finish(MailComposeResult::Cancelled, std::nullopt);
}

void MailComposeViewController::finish(MailComposeResult result, std::optional<fnd::Error> error) {
    if (finished_) {
        return;
    }
    // Set before the delegate is called, so a delegate that calls cancel() from its callback does
    // not hear a second time.
    finished_ = true;
    if (auto delegate = mailComposeDelegate()) {
        delegate->mailComposeControllerDidFinishWithResult(*this, result, error);
    }
}

void MailComposeViewController::loadView() {
    auto view = View::make(Rect{0, 0, 320, 200});
    view->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
    status_ = View::make<Label>(Rect{});
    status_->setText(std::string("Opening your mail program\u2026"));
    status_->setTextAlignment(TextAlignment::Center);
    view->addSubview(status_);
    // What goes with the message, so that the user knows what to look for in the mail program.
    std::string names;
    for (const auto& attachment : attachments_) {
        names += (names.empty() ? "" : ", ") + attachment.fileName;
    }
    detail_ = View::make<Label>(Rect{});
    detail_->setText(names.empty() ? subject_ : names);
    detail_->setTextAlignment(TextAlignment::Center);
    detail_->setTextColor(gfx::Color::colorWithWhite(0.45, 1));
    view->addSubview(detail_);
    cancel_ = Button::buttonWithType(ButtonType::System);
    cancel_->setTitle("Cancel", kControlStateNormal);
    // The controller owns the button and the button keeps this action, so a strong reference would
    // keep both alive for good.
    std::weak_ptr<MailComposeViewController> weak =
        std::static_pointer_cast<MailComposeViewController>(sharedController());
    cancel_->addTarget(
        nullptr,
        [weak](Control&, Event*) {
            if (auto self = weak.lock()) {
                self->cancel();
            }
        },
        kControlEventTouchUpInside);
    view->addSubview(cancel_);
    setPreferredContentSize(Size{320, 200});
    setView(view);
}

void MailComposeViewController::viewDidLayoutSubviews() {
    ViewController::viewDidLayoutSubviews();
    // The three lines centred as one block, whatever size the presentation gives the view.
    const Rect bounds = view()->bounds();
    const double width = bounds.size.width - 32;
    // 132 is three lines of 44. At a height of 200 they start at 34, 78 and 122; below 164 the top
    // margin stays at 16.
    double y = std::max(16.0, (bounds.size.height - 132) / 2);
    status_->setFrame(Rect{16, y, width, 44});
    detail_->setFrame(Rect{16, y + 44, width, 44});
    cancel_->setFrame(Rect{16, y + 88, width, 44});
}

void MailComposeViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    send();
}

} // namespace ui
