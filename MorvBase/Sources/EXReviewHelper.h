// EXReviewHelper: asks the user, after enough uses and not too often, to review the application in the store,
// remembers the answer in the standard user defaults (shared by every instance of the process), and opens the
// store's write-review page. The alert is the platform's older alert view and the product page its store product
// sheet; until the interface has them, EXAlertView and EXStoreProductViewController below record what they are
// asked to show, and a test or the window answers through the helper's alert delegate call. Opening the review URL
// goes through an opener the application installs (recorded when none is). Main queue only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Date.h"
#include "Foundation/Error.h"

// The older alert view: title, message, a cancel button and other buttons, with the index of the tapped button
// reported to its delegate (cancel 0, then the others from 1). show() records it in shownAlerts().
class EXAlertView {
public:
    std::string title;
    std::string message;
    std::string cancelButtonTitle;
    std::vector<std::string> otherButtonTitles;
    std::function<void(EXAlertView&, std::int64_t buttonIndex)> clickedButtonAtIndex;

    std::int64_t cancelButtonIndex() const { return 0; }
    std::int64_t firstOtherButtonIndex() const { return 1; }
    void show();
    // Taps a button: the delegate hears of it, and the alert is no longer shown.
    void tapButtonAtIndex(std::int64_t index);
    static std::vector<std::shared_ptr<EXAlertView>>& shownAlerts();
};

// The store product sheet: loaded with its parameters, presented animated, dismissed by its delegate.
class EXStoreProductViewController {
public:
    std::vector<std::pair<std::string, std::string>> parameters;
    bool presented = false;
    void loadProductWithParameters(std::vector<std::pair<std::string, std::string>> p) { parameters = std::move(p); }
    static std::vector<std::shared_ptr<EXStoreProductViewController>>& presentedSheets();
};

class EXReviewHelper : public std::enable_shared_from_this<EXReviewHelper> {
public:
    static std::shared_ptr<EXReviewHelper> reviewHelperWithAppId(const std::string& appId);
    static std::shared_ptr<EXReviewHelper> reviewHelperWithApplicationIdentifier(std::int64_t identifier);

    std::optional<std::string> appId;
    std::optional<std::int64_t> applicationIdentifier;
    // The review page to open; when unset, the store's page for applicationIdentifier (reviewURL).
    std::optional<std::string> reviewPageURL;
    std::uint64_t useThreshold = 1;
    float daysBetweenProposals = 3.0f;
    std::string title = "App Review";
    std::string message = "Would you like to review this app on the App Store? Reviews really help customers to "
                          "better choose their apps. Thank you.";
    std::string now = "OK";
    std::string later = "Later";
    std::string never = "Never";
    // The presenting controller of the product sheet; opaque here.
    std::shared_ptr<void> viewController;

    bool reviewed() const;
    std::uint64_t useCount() const;

    void incrementUse();
    void proposeReviewIfApplicable();
    void postReview();
    // How opening a page went: false with the opener's error when the desktop could not open it.
    using OpenCompletion = std::function<void(bool opened, const std::optional<fnd::Error>& error)>;
    // postReview(), and the completion (may be empty) hears how opening the review page went: from the reporting
    // opener when one is installed, else at once with the plain opener's answer (true when only recorded).
    void postReview(OpenCompletion completion);
    void showStoreProductViewController();
    void alertViewClickedButtonAtIndex(EXAlertView& alert, std::int64_t buttonIndex);
    void productViewControllerDidFinish(EXStoreProductViewController& sheet);
    void debugMarkAsNotReviewed();

    // The review page's address for an application identifier.
    static std::string reviewURL(std::int64_t applicationIdentifier);
    // The page postReview opens: reviewPageURL when set, else reviewURL of the application identifier.
    std::string reviewPageAddress() const;
    // Opens URLs for the helper (the application object's openURL); without one they are recorded.
    static void setURLOpener(std::function<bool(const std::string&)> opener);
    static std::vector<std::string>& recordedOpenedURLs();
    // An opener that reports its outcome; when installed it is used instead of the plain one.
    static void setReportingURLOpener(std::function<void(const std::string&, OpenCompletion)> opener);

    static constexpr const char* kUseCountKey = "kEXRevierHelperUseCount";
    static constexpr const char* kLastProposalDateKey = "kEXReviewHelperLastProposalDate";
    static constexpr const char* kDisabledKey = "kEXReviewHelperDisabled";
    static constexpr const char* kReviewDateKey = "kEXReviewHelperReviewDate";

    EXReviewHelper();

private:
    static void registerDefaultsOnce();
};
