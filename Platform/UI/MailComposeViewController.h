// MailComposeViewController: a new mail message handed to the desktop's mail program (sys::MailClient). The
// caller fills in recipients, subject, body and attachments and presents the controller; once it is on screen it
// writes each attachment into a folder of its own (mode 0700) in the sandbox's temporary folder, runs the mail
// program on a global queue (the wait bounded by the client's timeout), and tells its delegate on the main queue:
// Saved when the program took the message (the user sends it from there), Failed otherwise (with the error).
// Cancel, before the program answers, reports Cancelled; the delegate hears once, and dismisses the controller.
// The mail program may read an attachment after it has answered (it attaches by reference until the mail goes), so
// the attachments stay; cleanupTemporaryDirectory(), at launch, removes those of earlier runs.
//
// canSendMail() says whether there is a mail program to ask; when there is none the caller keeps its mail entry
// inert. Shared (std::shared_ptr); main queue only.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "Foundation/Value.h"
#include "UI/ViewController.h"

namespace ui {

enum class MailComposeResult { Cancelled = 0, Saved = 1, Sent = 2, Failed = 3 };

class Button;
class Label;
class MailComposeViewController;

class MailComposeViewControllerDelegate {
public:
    virtual ~MailComposeViewControllerDelegate() = default;
    virtual void mailComposeControllerDidFinishWithResult(MailComposeViewController& controller,
                                                          MailComposeResult result,
                                                          const std::optional<fnd::Error>& error) = 0;
};

class MailComposeViewController : public ViewController {
public:
    struct Attachment {
        fnd::Data data;
        std::string mimeType;
        std::string fileName;
    };

    MailComposeViewController();

    static bool canSendMail();

    // Held weakly.
    std::shared_ptr<MailComposeViewControllerDelegate> mailComposeDelegate() const { return delegate_.lock(); }
    void setMailComposeDelegate(const std::shared_ptr<MailComposeViewControllerDelegate>& d) { delegate_ = d; }

    void setToRecipients(std::vector<std::string> recipients) { to_ = std::move(recipients); }
    void setCcRecipients(std::vector<std::string> recipients) { cc_ = std::move(recipients); }
    void setBccRecipients(std::vector<std::string> recipients) { bcc_ = std::move(recipients); }
    void setSubject(std::string subject) { subject_ = std::move(subject); }
    // The body is handed over as text; HTML bodies are sent as their source.
    void setMessageBody(std::string body, bool isHTML = false);
    // The file name's last path component is used; an empty one becomes "Attachment".
    void addAttachmentData(fnd::Data data, std::string mimeType, std::string fileName);

    const std::vector<std::string>& toRecipients() const { return to_; }
    const std::vector<std::string>& ccRecipients() const { return cc_; }
    const std::vector<std::string>& bccRecipients() const { return bcc_; }
    const std::string& subject() const { return subject_; }
    const std::string& messageBody() const { return body_; }
    const std::vector<Attachment>& attachments() const { return attachments_; }

    // Hands the message over (what appearing on screen does; at most once). Writing an attachment that fails
    // reports Failed at once.
    void send();
    // What Cancel does: Cancelled, unless the delegate has heard already.
    void cancel();
    // Removes every message's attachments ("<sandbox>/tmp/com.morvane.mail"); errors are ignored.
    static void cleanupTemporaryDirectory();
    // The folder the attachments were written into, once sent.
    const std::filesystem::path& attachmentsFolder() const { return folder_; }

    void loadView() override;
    void viewDidLayoutSubviews() override;
    void viewDidAppear(bool animated) override;

private:
    void finish(MailComposeResult result, std::optional<fnd::Error> error);

    std::weak_ptr<MailComposeViewControllerDelegate> delegate_;
    std::vector<std::string> to_, cc_, bcc_;
    std::string subject_, body_;
    std::vector<Attachment> attachments_;
    std::filesystem::path folder_;
    std::shared_ptr<Label> status_, detail_;
    std::shared_ptr<Button> cancel_;
    bool sending_ = false;
    bool finished_ = false;
};

} // namespace ui
