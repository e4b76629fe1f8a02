// WebView: shows local web pages. HTML is laid out and drawn by litehtml through a document container of ours that
// measures and draws text with the layer's pango fonts on cairo; the page lies in a scroll view as tall as the laid
// out document. Only local pages render: HTML strings and "file:" pages. Images come only from the page's own
// folder or the main bundle, as PNG of at most 16,384 pixels a side (an image that is larger, elsewhere or
// unreadable leaves its box empty). Nothing is fetched from a network and no script runs.
//
// An "http:" or "https:" request is handed to the desktop's browser; the view then shows the address, "Opened in
// your browser" and an "Open again" button. A page over 2 MiB, a file that cannot be read or an address of another
// scheme shows a page of one line that says so. A navigation delegate is asked before every navigation, with its
// type (a tapped link is LinkActivated) and may cancel it.
//
// Shared like every view; the delegate is held weakly. Main queue only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UI/Button.h"
#include "UI/Label.h"
#include "UI/ScrollView.h"

namespace ui {

class WebView;

// The text with "<", ">", "&" and '"' written as entities, to put it inside an HTML page.
std::string htmlEscaped(const std::string& text);

enum class NavigationType {
    LinkActivated = 0,
    FormSubmitted = 1,
    BackForward = 2,
    Reload = 3,
    FormResubmitted = 4,
    Other = -1,
};

struct NavigationAction {
    std::string url;
    NavigationType navigationType = NavigationType::Other;
};

enum class NavigationActionPolicy { Cancel = 0, Allow = 1 };

class WebViewNavigationDelegate {
public:
    virtual ~WebViewNavigationDelegate() = default;
    // Asked before each navigation; the handler may be called later, once. The default allows.
    virtual void decidePolicyForNavigationAction(WebView&, const NavigationAction&,
                                                 std::function<void(NavigationActionPolicy)> decisionHandler) {
        decisionHandler(NavigationActionPolicy::Allow);
    }
    virtual void didFinishNavigation(WebView&) {}
};

class WebView : public ScrollView {
public:
    // The largest page laid out; a larger one shows the one-line page.
    static constexpr std::size_t kMaximumPageBytes = 2 * 1024 * 1024;
    // The largest image side decoded.
    static constexpr int kMaximumImageSide = 16384;

    explicit WebView(const Rect& frame = Rect());
    ~WebView() override;

    // Shows the HTML; relative addresses (images, links) resolve against `baseURL` (a "file:" URL or a folder).
    void loadHTMLString(const std::string& html, const std::optional<std::string>& baseURL);
    // Shows a "file:" page, or hands an "http(s):" address to the browser.
    void loadRequest(const std::string& url);
    // Loads what was last loaded again.
    void reload();

    const std::weak_ptr<WebViewNavigationDelegate>& navigationDelegate() const { return delegate_; }
    void setNavigationDelegate(std::weak_ptr<WebViewNavigationDelegate> d) { delegate_ = std::move(d); }

    // The address of the page on show ("about:blank" for an HTML string without a base).
    const std::string& URL() const { return url_; }
    // The page's title element, when it has one.
    const std::string& title() const { return title_; }
    bool isLoading() const { return loading_; }
    // True while the view shows the "Opened in your browser" panel for an address outside.
    bool showsExternalPage() const { return externalPanel_ && !externalPanel_->isHidden(); }
    // The one line shown instead of a page that could not be shown, or none.
    const std::optional<std::string>& failureText() const { return failureText_; }

    // Laid-out boxes of the elements that a CSS selector picks, in the view's content coordinates (tests, and
    // screens that scroll to an anchor).
    std::vector<Rect> rectsOfElements(const std::string& selector) const;
    // Height of the laid-out document.
    double documentHeight() const;

    // Where pages open outside: by default the desktop launcher; tests and screens replace it.
    static void setExternalOpener(std::function<void(const std::string& url)> opener);

    void layoutSubviews() override;
    void touchesBegan(const TouchSet&, Event*) override {}
    void touchesEnded(const TouchSet& touches, Event* event) override;

private:
    class Page;
    class Content;
    void decide(const NavigationAction& action, std::function<void()> proceed);
    void showHTML(const std::string& html, const std::string& baseFolder, const std::string& url);
    void showFailure(const std::string& line, const std::string& url);
    void showExternal(const std::string& url);
    void openExternally(const std::string& url);
    void finish();
    void relayout();
    void followLink(const std::string& href);

    std::weak_ptr<WebViewNavigationDelegate> delegate_;
    std::string url_, title_, baseFolder_;
    bool loading_ = false;
    std::optional<std::string> failureText_;
    std::function<void()> lastLoad_;
    std::unique_ptr<Page> page_;
    std::shared_ptr<Content> content_;
    ViewRef externalPanel_;
    std::shared_ptr<Label> externalAddressLabel_, externalMessageLabel_;
    std::shared_ptr<Button> openAgainButton_;
    double laidOutWidth_ = -1;
};

} // namespace ui
