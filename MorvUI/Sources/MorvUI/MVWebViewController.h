// MVWebViewController: a screen that shows one web page (an HTML string or the contents of an address) in a web
// view that fills it. Links the user taps are not followed inside the page: their addresses go to the desktop,
// which opens them in the application that handles them (only "http", "https" and "mailto"; any other is dropped
// with a warning). Loads and navigations that no tap started stay inside the view. Main queue only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "UI/ViewController.h"
#include "UI/WebView.h"

class MVWebViewController : public ui::ViewController, public ui::WebViewNavigationDelegate {
public:
    MVWebViewController() = default;

    const std::shared_ptr<ui::WebView>& webView() const { return webView_; }
    const std::optional<std::string>& initialHTMLString() const { return initialHTMLString_; }
    const std::optional<std::string>& initialURL() const { return initialURL_; }

    // Shows the HTML (no base address) now when the view is loaded, else when it loads. The name keeps the
    // spelling the screens call it by.
    void loadHTLMString(const std::string& html);
    // Shows the address now when the view is loaded, else when it loads.
    void loadURL(const std::string& url);

    void viewDidLoad() override;
    void decidePolicyForNavigationAction(ui::WebView& webView, const ui::NavigationAction& action,
                                         std::function<void(ui::NavigationActionPolicy)> decisionHandler) override;

private:
    std::shared_ptr<ui::WebView> webView_;
    std::optional<std::string> initialHTMLString_, initialURL_;
};
