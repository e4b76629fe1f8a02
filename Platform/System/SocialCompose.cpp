#include "SocialCompose.h"

#include <algorithm>

#include "Foundation/DispatchQueue.h"
#include "Foundation/URL.h"
#include "Foundation/UserDefaults.h"
#include "SocialAccounts.h"
#include "System/DesktopLauncher.h"

namespace sys {

namespace {

// A short name from the defaults ("twitter") stands for the full identifier.
std::string normalizedServiceType(std::string name) {
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (!name.empty() && name.find('.') == std::string::npos) {
        name = "social.service." + name;
    }
    return name;
}

std::vector<std::string> listedServices() {
    const fnd::Value listed = fnd::UserDefaults::standard().objectForKey(kSocialServicesDefaultsKey);
    std::vector<std::string> services;
    if (const auto* array = listed.getArray()) {
        for (const auto& item : *array) {
            if (item.isString()) {
                services.push_back(normalizedServiceType(item.stringValue()));
            }
        }
    } else if (const auto* text = listed.getString()) {
        std::size_t start = 0;
        while (start <= text->size()) {
            const std::size_t comma = std::min(text->find(',', start), text->size());
            services.push_back(normalizedServiceType(text->substr(start, comma - start)));
            start = comma + 1;
        }
    }
    return services;
}

std::string encoded(const std::string& text) {
    return fnd::URL::percentEncode(text, "");
}

} // namespace

bool SocialCompose::isAvailableForServiceType(const std::string& serviceType) {
    if (shareURL(serviceType, "", {}).empty()) {
        return false;
    }
    const auto services = listedServices();
    return std::find(services.begin(), services.end(), serviceType) != services.end();
}

std::string SocialCompose::titleForServiceType(const std::string& serviceType) {
    if (serviceType == kSocialServiceTypeTwitter) {
        return "Twitter";
    }
    if (serviceType == kSocialServiceTypeFacebook) {
        return "Facebook";
    }
    if (serviceType == kSocialServiceTypeSinaWeibo) {
        return "Sina Weibo";
    }
    return serviceType;
}

std::string SocialCompose::shareURL(const std::string& serviceType, const std::string& text,
                                    const std::vector<std::string>& urls) {
    const std::string link = urls.empty() ? std::string() : urls.front();
    if (serviceType == kSocialServiceTypeTwitter) {
        return "https://twitter.com/intent/tweet?text=" + encoded(text) + "&url=" + encoded(link);
    }
    if (serviceType == kSocialServiceTypeFacebook) {
        return "https://www.facebook.com/sharer/sharer.php?u=" + encoded(link) + "&quote=" + encoded(text);
    }
    if (serviceType == kSocialServiceTypeSinaWeibo) {
        return "https://service.weibo.com/share/share.php?url=" + encoded(link) + "&title=" + encoded(text);
    }
    return {};
}

void SocialCompose::post(const std::string& serviceType, const std::string& text, const std::vector<std::string>& urls,
                         std::function<void(bool opened, const std::optional<fnd::Error>& error)> completion) {
    const std::string url = shareURL(serviceType, text, urls);
    if (url.empty()) {
        fnd::Error error(kDesktopLauncherErrorDomain, 4, {});
        error.userInfo[fnd::kLocalizedDescriptionKey] = fnd::Value("There is no share page for " + serviceType + ".");
        fnd::DispatchQueue::main()->async([completion, error] {
            if (completion) {
                completion(false, error);
            }
        });
        return;
    }
    DesktopLauncher::shared().openURL(url, std::move(completion));
}

} // namespace sys
