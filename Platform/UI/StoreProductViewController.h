// StoreProductViewController: the store's product sheet. There is no store on this desktop, so the sheet shows the
// item's identifier with an "Open in browser" button that opens the product page (the user default
// "StoreProductPageBaseURL", default "https://apps.morvane.com/store/", then the identifier, with the affiliate and
// campaign tokens as query items "at" and "ct") and a Done button that tells the delegate. The parameters of the
// last load are kept, so tests read what would have been asked of the store. Main queue only; the delegate is held
// weakly.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Foundation/Error.h"
#include "Foundation/Value.h"
#include "UI/Button.h"
#include "UI/Label.h"
#include "UI/ViewController.h"

namespace ui {

// Keys of the product parameters.
inline constexpr const char* kStoreProductParameterITunesItemIdentifier = "id";
inline constexpr const char* kStoreProductParameterAffiliateToken = "at";
inline constexpr const char* kStoreProductParameterCampaignToken = "ct";
inline constexpr const char* kStoreProductParameterProviderToken = "pt";
// The user default that holds the product page's base address.
inline constexpr const char* kStoreProductPageBaseURLDefault = "StoreProductPageBaseURL";

class StoreProductViewController;

class StoreProductViewControllerDelegate {
public:
    virtual ~StoreProductViewControllerDelegate() = default;
    virtual void productViewControllerDidFinish(StoreProductViewController&) {}
};

class StoreProductViewController : public ViewController {
public:
    StoreProductViewController() = default;

    // Keeps the parameters and shows the identifier; the completion (may be empty) runs on the main queue with
    // success, or with an error when the parameters hold no identifier.
    void loadProductWithParameters(const fnd::Dictionary& parameters,
                                   std::function<void(bool loaded, const std::optional<fnd::Error>&)> completion);
    const fnd::Dictionary& loadedParameters() const { return parameters_; }
    // The product page's address for the loaded parameters; empty before a load.
    std::string productPageURL() const;

    const std::weak_ptr<StoreProductViewControllerDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<StoreProductViewControllerDelegate> d) { delegate_ = std::move(d); }

    // Opens the product page in the desktop's browser.
    void openInBrowser();
    // Done: tells the delegate.
    void finish();

    const std::shared_ptr<Label>& identifierLabel() const { return identifierLabel_; }
    const std::shared_ptr<Button>& openButton() const { return openButton_; }
    const std::shared_ptr<Button>& doneButton() const { return doneButton_; }

    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;

private:
    void showParameters();

    fnd::Dictionary parameters_;
    std::weak_ptr<StoreProductViewControllerDelegate> delegate_;
    std::shared_ptr<Label> identifierLabel_;
    std::shared_ptr<Button> openButton_, doneButton_;
};

} // namespace ui
