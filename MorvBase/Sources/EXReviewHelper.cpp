#include "EXReviewHelper.h"

#include <algorithm>
#include <mutex>

#include "EXDebug.h"
#include "Foundation/UserDefaults.h"

namespace {
std::function<bool(const std::string&)>& urlOpener() {
    static auto* opener = new std::function<bool(const std::string&)>();
    return *opener;
}
std::function<void(const std::string&, EXReviewHelper::OpenCompletion)>& reportingURLOpener() {
    static auto* opener = new std::function<void(const std::string&, EXReviewHelper::OpenCompletion)>();
    return *opener;
}
fnd::UserDefaults& defaults() {
    return fnd::UserDefaults::standard();
}
// The maker's tokens for the product sheet's affiliate and campaign reporting.
constexpr const char* kAffiliateToken = "11l9gh2";
constexpr const char* kCampaignToken = "appreview";
} // namespace

void EXAlertView::show() {
    auto copy = std::make_shared<EXAlertView>(*this);
    shownAlerts().push_back(copy);
}

void EXAlertView::tapButtonAtIndex(std::int64_t index) {
    // The shown list may hold the only reference to this alert: keep it alive through the delegate's call.
    auto& shown = shownAlerts();
    std::shared_ptr<EXAlertView> keep;
    for (auto it = shown.begin(); it != shown.end(); ++it) {
        if (it->get() == this) {
            keep = *it;
            shown.erase(it);
            break;
        }
    }
    if (clickedButtonAtIndex) {
        clickedButtonAtIndex(*this, index);
    }
}

std::vector<std::shared_ptr<EXAlertView>>& EXAlertView::shownAlerts() {
    static auto* alerts = new std::vector<std::shared_ptr<EXAlertView>>();
    return *alerts;
}

std::vector<std::shared_ptr<EXStoreProductViewController>>& EXStoreProductViewController::presentedSheets() {
    static auto* sheets = new std::vector<std::shared_ptr<EXStoreProductViewController>>();
    return *sheets;
}

void EXReviewHelper::registerDefaultsOnce() {
    static std::once_flag once;
    std::call_once(once, [] { defaults().registerDefaults({{kDisabledKey, false}}); });
}

EXReviewHelper::EXReviewHelper() {
    registerDefaultsOnce();
}

std::shared_ptr<EXReviewHelper> EXReviewHelper::reviewHelperWithAppId(const std::string& appId) {
    auto helper = std::make_shared<EXReviewHelper>();
    helper->appId = appId;
    return helper;
}

std::shared_ptr<EXReviewHelper> EXReviewHelper::reviewHelperWithApplicationIdentifier(std::int64_t identifier) {
    auto helper = std::make_shared<EXReviewHelper>();
    helper->applicationIdentifier = identifier;
    return helper;
}

bool EXReviewHelper::reviewed() const {
    return !defaults().objectForKey(kReviewDateKey).isNull();
}

std::uint64_t EXReviewHelper::useCount() const {
    return std::uint64_t(std::max<std::int64_t>(0, defaults().integerForKey(kUseCountKey)));
}

void EXReviewHelper::incrementUse() {
    defaults().setInteger(kUseCountKey, std::int64_t(useCount() + 1));
    defaults().synchronize();
}

void EXReviewHelper::proposeReviewIfApplicable() {
    const std::uint64_t count = useCount();
    const std::optional<fnd::Date> last = defaults().dateForKey(kLastProposalDateKey);
    if (defaults().boolForKey(kDisabledKey)) {
        EXLogVerbose("Review disabled, no review proposal");
        return;
    }
    const double interval = last ? fnd::Date::now().timeIntervalSince(*last) : 0.0;
    EXLogVerbose("last: %s", last ? std::to_string(last->secondsSinceReferenceDate).c_str() : "(null)");
    EXLogVerbose("interval: %f", interval);
    if (last && interval < double(daysBetweenProposals) * 86400.0) {
        EXLogVerbose("Already proposed less than %f days ago, skipping this time", double(daysBetweenProposals));
        return;
    }
    if (count >= useThreshold) {
        EXLogVerbose("Proposing review");
        EXAlertView alert;
        alert.title = title;
        alert.message = message;
        alert.cancelButtonTitle = never;
        alert.otherButtonTitles = {now, later};
        std::weak_ptr<EXReviewHelper> weak = weak_from_this();
        alert.clickedButtonAtIndex = [weak](EXAlertView& a, std::int64_t index) {
            if (auto self = weak.lock()) {
                self->alertViewClickedButtonAtIndex(a, index);
            }
        };
        alert.show();
    } else {
        EXLogVerbose("Use count not reached, no review proposal yet");
    }
}

void EXReviewHelper::alertViewClickedButtonAtIndex(EXAlertView& alert, std::int64_t buttonIndex) {
    defaults().setObject(kLastProposalDateKey, fnd::Date::now());
    defaults().synchronize();
    if (buttonIndex == alert.cancelButtonIndex()) {
        EXLogVerbose("disabling reviews");
        defaults().setBool(kDisabledKey, true);
        defaults().synchronize();
    } else if (buttonIndex == alert.firstOtherButtonIndex()) {
        postReview();
    } else {
        EXLogVerbose("later");
    }
}

// The store's web page: a desktop has no store application for the store's own scheme, and the browser opens this.
std::string EXReviewHelper::reviewURL(std::int64_t identifier) {
    return "https://itunes.apple.com/WebObjects/MZStore.woa/wa/viewContentsUserReviews?"
           "type=Purple+Software&action=write-review&id=" +
           std::to_string(identifier);
}

std::string EXReviewHelper::reviewPageAddress() const {
    return reviewPageURL.value_or(reviewURL(applicationIdentifier.value_or(0)));
}

void EXReviewHelper::postReview() {
    postReview(nullptr);
}

void EXReviewHelper::postReview(OpenCompletion completion) {
    EXLogVerbose("perform review");
    defaults().setObject(kReviewDateKey, fnd::Date::now());
    defaults().setBool(kDisabledKey, true);
    defaults().synchronize();
    const std::string url = reviewPageAddress();
    if (reportingURLOpener()) {
        reportingURLOpener()(url, std::move(completion));
        return;
    }
    bool opened = true;
    if (urlOpener()) {
        opened = urlOpener()(url);
    } else {
        recordedOpenedURLs().push_back(url);
    }
    if (completion) {
        completion(opened, std::nullopt);
    }
}

void EXReviewHelper::showStoreProductViewController() {
    auto sheet = std::make_shared<EXStoreProductViewController>();
    sheet->loadProductWithParameters(
        {{"id", std::to_string(applicationIdentifier.value_or(0))}, {"at", kAffiliateToken}, {"ct", kCampaignToken}});
    sheet->presented = true;
    EXStoreProductViewController::presentedSheets().push_back(sheet);
}

void EXReviewHelper::productViewControllerDidFinish(EXStoreProductViewController& sheet) {
    sheet.presented = false;
    auto& sheets = EXStoreProductViewController::presentedSheets();
    sheets.erase(std::remove_if(sheets.begin(), sheets.end(), [&](const auto& s) { return s.get() == &sheet; }),
                 sheets.end());
}

void EXReviewHelper::debugMarkAsNotReviewed() {
    defaults().removeObject(kLastProposalDateKey);
    defaults().setBool(kDisabledKey, false);
    defaults().synchronize();
}

void EXReviewHelper::setURLOpener(std::function<bool(const std::string&)> opener) {
    urlOpener() = std::move(opener);
}

void EXReviewHelper::setReportingURLOpener(std::function<void(const std::string&, OpenCompletion)> opener) {
    reportingURLOpener() = std::move(opener);
}

std::vector<std::string>& EXReviewHelper::recordedOpenedURLs() {
    static auto* urls = new std::vector<std::string>();
    return *urls;
}
