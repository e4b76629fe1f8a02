// SocialComposeViewController: the compose sheet of a social service. It shows the service's name between Cancel
// and Post, the text to post (editable) and the attached links. Post hands the text and the first link to the
// service's web share page in the user's browser (sys::SocialCompose); Cancel ends without posting. The completion
// handler hears once: Cancelled, or Done once the browser was asked, with the launcher's error when that failed.
// The handler dismisses the sheet. Shared (std::shared_ptr); main queue only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "UI/ViewController.h"

namespace ui {

class Button;
class Label;
class TextView;

enum class ComposeViewControllerResult { Cancelled = 0, Done = 1 };

class SocialComposeViewController : public ViewController {
public:
    using CompletionHandler =
        std::function<void(ComposeViewControllerResult result, const std::optional<fnd::Error>& error)>;

    // Null when the service is not available (sys::SocialCompose::isAvailableForServiceType).
    static std::shared_ptr<SocialComposeViewController>
    composeViewControllerForServiceType(const std::string& serviceType);
    static bool isAvailableForServiceType(const std::string& serviceType);

    explicit SocialComposeViewController(std::string serviceType);

    const std::string& serviceType() const { return serviceType_; }
    // The text as the user left it (the initial text until edited).
    std::string text() const;
    bool setInitialText(const std::string& text);
    bool addURL(const std::string& url);
    const std::vector<std::string>& urls() const { return urls_; }
    void setCompletionHandler(CompletionHandler handler) { completion_ = std::move(handler); }

    // What the two buttons do.
    void post();
    void cancel();

    void loadView() override;
    void viewDidLayoutSubviews() override;

private:
    void finish(ComposeViewControllerResult result, std::optional<fnd::Error> error);

    std::string serviceType_;
    std::string initialText_;
    std::vector<std::string> urls_;
    CompletionHandler completion_;
    std::shared_ptr<Label> title_, links_;
    std::shared_ptr<Button> cancel_, post_;
    std::shared_ptr<TextView> textView_;
    bool posting_ = false;
    bool finished_ = false;
};

} // namespace ui
