/*
 * Shows given content in a web view that exists only once the view has loaded. Until then
 * loadHTLMString and loadURL store what they get, and viewDidLoad creates the web view and
 * consumes one of the two. Afterwards both methods load directly, and the navigation delegate
 * method sends tapped links outside.
 */
#include "MorvUI/MVWebViewController.h"

#include "EXDebug.h"
#include "System/DesktopLauncher.h"

void MVWebViewController::loadHTLMString(const std::string& html) {
    // Both conditions matter: the view can be loaded while webView_ is still null, as during the
    // base class's viewDidLoad, and the content is then stored.
    if (isViewLoaded() && webView_) {
        webView_->loadHTMLString(html, std::nullopt);
    } else {
        initialHTMLString_ = html;
    }
}

void MVWebViewController::loadURL(const std::string& url) {
    if (isViewLoaded() && webView_) {
        webView_->loadRequest(url);
    } else {
        initialURL_ = url;
    }
}

void MVWebViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    webView_ = ui::View::make<ui::WebView>(view()->bounds());
    webView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    webView_->setNavigationDelegate(std::dynamic_pointer_cast<MVWebViewController>(shared_from_this()));
    view()->addSubview(webView_);
    // An HTML string given before the view loaded wins; an address given as well is kept, not loaded.
    if (initialHTMLString_) {
        webView_->loadHTMLString(*initialHTMLString_, std::nullopt);
        initialHTMLString_.reset();
    } else if (initialURL_) {
        webView_->loadRequest(*initialURL_);
        initialURL_.reset();
    }
}

void MVWebViewController::decidePolicyForNavigationAction(ui::WebView&, const ui::NavigationAction& action,
                                                          std::function<void(ui::NavigationActionPolicy)> handler) {
    if (action.navigationType != ui::NavigationType::LinkActivated) {
        handler(ui::NavigationActionPolicy::Allow);
        return;
    }
    const std::string scheme = sys::DesktopLauncher::schemeOfURL(action.url);
    if (scheme == "http" || scheme == "https" || scheme == "mailto") {
        sys::DesktopLauncher::shared().openURL(action.url,
                                               std::function<void(bool, const std::optional<fnd::Error>&)>());
    } else {
        EXLogWarning("[WEB] not opening a link of the scheme \"%s\"", scheme.c_str());
    }
    // Reached for each tapped link, opened or dropped, so the page stays put; the handler is
    // called once on either path.
    handler(ui::NavigationActionPolicy::Cancel);
}
