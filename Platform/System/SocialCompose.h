// SocialCompose: posting a short text with links to a social service from the desktop. This desktop has no account
// service that posts on the user's behalf, so a post is handed to the service's web share page in the user's
// browser (through the desktop launcher), where the user signs in and sends it.
//
// The services offered are the ones the user lists in the user default "VDSocialServices" (an array, or one string
// separated by commas, of service identifiers such as "social.service.twitter" or the short names "twitter",
// "facebook", "sinaweibo"); none by default. A listed service without a known share page is not offered.
//
// Threads: any for the queries; post() completes on the main queue. The launcher's test mode records the opened
// addresses instead of running `xdg-open`.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Error.h"

namespace sys {

inline constexpr const char* kSocialServiceTypeSinaWeibo = "social.service.sinaweibo";
// The user default listing the services posts may go to.
inline constexpr const char* kSocialServicesDefaultsKey = "VDSocialServices";

class SocialCompose {
public:
    // Whether the service is listed in "VDSocialServices" and has a share page.
    static bool isAvailableForServiceType(const std::string& serviceType);
    // The service's name as the user knows it ("Twitter", "Facebook", "Sina Weibo"); any other identifier is its
    // own title.
    static std::string titleForServiceType(const std::string& serviceType);
    // The service's web share page for the text and the first link; empty for a service without one.
    static std::string shareURL(const std::string& serviceType, const std::string& text,
                                const std::vector<std::string>& urls);
    // Opens the share page through the desktop launcher; the completion (may be empty) runs on the main queue
    // with the launcher's outcome (an error of its domain when `xdg-open` is missing, fails or hangs, or when the
    // service has no share page).
    static void post(const std::string& serviceType, const std::string& text, const std::vector<std::string>& urls,
                     std::function<void(bool opened, const std::optional<fnd::Error>& error)> completion);
};

} // namespace sys
