#include "UI/StoreProductViewController.h"

#include "Foundation/DispatchQueue.h"
#include "Foundation/UserDefaults.h"
#include "System/DesktopLauncher.h"
#include "UI/Font.h"

namespace ui {

namespace {

std::string queryEscaped(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace

void StoreProductViewController::loadProductWithParameters(
    const fnd::Dictionary& parameters, std::function<void(bool, const std::optional<fnd::Error>&)> completion) {
    parameters_ = parameters;
    if (isViewLoaded()) {
        showParameters();
    }
    auto it = parameters_.find(kStoreProductParameterITunesItemIdentifier);
    const bool loaded = it != parameters_.end() && !it->second.stringValue().empty();
    std::optional<fnd::Error> error;
    if (!loaded) {
        error = fnd::Error::withDescription("com.morvane.store-product", 1, "The product has no identifier");
    }
    if (completion) {
        fnd::DispatchQueue::main()->async([completion, loaded, error] { completion(loaded, error); });
    }
}

std::string StoreProductViewController::productPageURL() const {
    auto value = [this](const char* key) {
        auto it = parameters_.find(key);
        return it != parameters_.end() ? it->second.stringValue() : std::string();
    };
    const std::string identifier = value(kStoreProductParameterITunesItemIdentifier);
    if (identifier.empty()) {
        return {};
    }
    std::string url = fnd::UserDefaults::standard()
                          .stringForKey(kStoreProductPageBaseURLDefault)
                          .value_or("https://apps.morvane.com/store/") +
                      queryEscaped(identifier);
    std::string separator = "?";
    for (const char* key : {kStoreProductParameterAffiliateToken, kStoreProductParameterCampaignToken}) {
        if (const std::string v = value(key); !v.empty()) {
            url += separator + key + "=" + queryEscaped(v);
            separator = "&";
        }
    }
    return url;
}

void StoreProductViewController::openInBrowser() {
    const std::string url = productPageURL();
    if (!url.empty()) {
        sys::DesktopLauncher::shared().openURL(url, std::function<void(bool, const std::optional<fnd::Error>&)>());
    }
}

void StoreProductViewController::finish() {
    if (auto d = delegate_.lock()) {
        d->productViewControllerDidFinish(*this);
    }
}

void StoreProductViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    view()->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
    identifierLabel_ = View::make<Label>();
    identifierLabel_->setFont(Font::systemFontOfSize(17, FontWeight::Medium));
    identifierLabel_->setTextAlignment(TextAlignment::Center);
    openButton_ = Button::buttonWithType(ButtonType::System);
    openButton_->setTitle(std::string("Open in browser"), kControlStateNormal);
    openButton_->addTarget(
        nullptr, [this](Control&, Event*) { openInBrowser(); }, kControlEventTouchUpInside);
    doneButton_ = Button::buttonWithType(ButtonType::System);
    doneButton_->setTitle(std::string("Done"), kControlStateNormal);
    doneButton_->addTarget(
        nullptr, [this](Control&, Event*) { finish(); }, kControlEventTouchUpInside);
    view()->addSubview(identifierLabel_);
    view()->addSubview(openButton_);
    view()->addSubview(doneButton_);
    showParameters();
}

void StoreProductViewController::viewDidLayoutSubviews() {
    ViewController::viewDidLayoutSubviews();
    const Rect b = view()->bounds();
    doneButton_->setFrame(Rect(b.width() - 90, 24, 80, 44));
    identifierLabel_->setFrame(Rect(20, b.height() / 2 - 60, b.width() - 40, 30));
    openButton_->setFrame(Rect(b.width() / 2 - 90, b.height() / 2 - 10, 180, 44));
}

void StoreProductViewController::showParameters() {
    auto it = parameters_.find(kStoreProductParameterITunesItemIdentifier);
    identifierLabel_->setText(it != parameters_.end() ? "Item " + it->second.stringValue() : std::string());
}

} // namespace ui
