#include "VDApplicationCategories.h"

#include <ctime>
#include <mutex>

#include "Foundation/Bundle.h"
#include "Foundation/Date.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/UserDefaults.h"
#include "Localization.h"
#include "Photos/PhotoLibrary.h"
#include "System/UserActivity.h"
#include "UI/AlertController.h"

namespace {

constexpr const char* kCounterKey = "exportFilenameCounter";
constexpr const char* kLastDateKey = "exportFilenameLastDate";

std::tm localDay(fnd::Date date) {
    const std::time_t seconds = static_cast<std::time_t>(date.unixTime());
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

} // namespace

void vd_requestAccessWithPresentingViewController(ui::ViewController& presenting,
                                                  std::function<void(bool granted)> completion) {
    using photos::AuthorizationStatus;
    using photos::PhotoLibrary;
    switch (PhotoLibrary::authorizationStatus()) {
    case AuthorizationStatus::Authorized:
        if (completion) {
            completion(true);
        }
        return;
    case AuthorizationStatus::NotDetermined:
        PhotoLibrary::requestAuthorization([completion](AuthorizationStatus status) {
            if (completion) {
                completion(status == AuthorizationStatus::Authorized);
            }
        });
        return;
    case AuthorizationStatus::Restricted:
    case AuthorizationStatus::Denied: {
        auto alert = ui::AlertController::alertControllerWithTitle(ex_translate("global_photoaccessneeded_alert_title"),
                                                                   ex_translate("global_photoaccessneeded_alert_msg"),
                                                                   ui::AlertControllerStyle::Alert);
        alert->addAction(ui::AlertAction::actionWithTitle(
            ex_translate("OK"), ui::AlertActionStyle::Default, [completion](ui::AlertAction&) {
                if (completion) {
                    completion(PhotoLibrary::authorizationStatus() == AuthorizationStatus::Authorized);
                }
            }));
        presenting.presentViewController(alert, true);
        return;
    }
    }
}

std::string vd_filenameForExportedResourceWithPrefix(const std::optional<std::string>& prefix,
                                                     const std::optional<std::string>& extension) {
    // Item providers name their files from their own threads: the counter is read and raised under one lock.
    static std::mutex counterMutex;
    std::string name = prefix.value_or("");
    if (!name.empty()) {
        name += ' ';
    }
    const fnd::Date now = fnd::Date::now();
    const std::tm today = localDay(now);
    std::int64_t counter = 0;
    {
        std::lock_guard lock(counterMutex);
        auto& defaults = fnd::UserDefaults::standard();
        counter = defaults.integerForKey(kCounterKey);
        const fnd::Value last = defaults.objectForKey(kLastDateKey);
        if (const fnd::Date* lastDate = last.getDate()) {
            const std::tm day = localDay(*lastDate);
            if (day.tm_year != today.tm_year || day.tm_yday != today.tm_yday) {
                counter = 0;
            }
        }
        ++counter;
        defaults.setInteger(kCounterKey, counter);
        defaults.setObject(kLastDateKey, fnd::Value(now));
    }
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &today);
    char number[32];
    std::snprintf(number, sizeof number, "%03lld", static_cast<long long>(counter));
    name += std::string(date) + " " + number;
    if (extension) {
        name += "." + *extension;
    }
    return name;
}

void vd_setUIAutomationIdentifier(ui::BarButtonItem&, const std::string&) {}
