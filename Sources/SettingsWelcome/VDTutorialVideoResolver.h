// VDTutorialVideoResolver: turns the tutorial video's address into the address to play. The bundled file is its own
// final address. Any other address is asked with one HEAD request through the HTTP layer (no cookies, no cache,
// at most 10 redirections followed, 20 s), and the address the answer came from is played when it is playable (https,
// a file inside the main bundle, or http to 127.0.0.1). When that address is a page of a video-hosting service (its
// whole host is one of "VDTutorialVideoHostingHosts"), the page is fetched (at most 1 MiB, 20 s) and its first
// https "og:video" address is played instead. Every failure (an answer of 400 or more, silence, a redirection loop,
// an address that is not playable, a page without a video) is an error whose description names the cause.
// Each resolution has an identifier; cancelling forgets every pending one, and a resolution whose identifier was
// forgotten reports as cancelled (its request still runs to its end). Completions run on the main queue. Shared;
// main queue only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "Foundation/URL.h"

namespace svc::http {
class HttpClient;
struct Request;
struct Response;
} // namespace svc::http

// The user default with the tutorial's address (text); the bundled "tutorial.mp4" when absent or not an address.
inline constexpr const char* kVDTutorialVideoURLDefault = "VDTutorialVideoURL";
// The user default listing the hosts (array of text) whose pages go through the page resolution.
inline constexpr const char* kVDTutorialVideoHostingHostsDefault = "VDTutorialVideoHostingHosts";
inline constexpr const char* kVDTutorialVideoErrorDomain = "com.morvane.welcome.video";

class VDTutorialVideoResolver : public std::enable_shared_from_this<VDTutorialVideoResolver> {
public:
    using Completion =
        std::function<void(std::optional<fnd::URL> videoURL, std::optional<fnd::Error> error, bool cancelled)>;

    static std::shared_ptr<VDTutorialVideoResolver> create();
    ~VDTutorialVideoResolver();

    // The tutorial's address from the user defaults, else the bundled file.
    static fnd::URL tutorialVideoURL();
    // True for https addresses, files inside the main bundle and http addresses of 127.0.0.1.
    static bool isPlayableVideoURL(const fnd::URL& url);
    // True when the whole host of the address is one of `hosts` (compared without regard to case).
    static bool isHostingPage(const fnd::URL& url, const std::vector<std::string>& hosts);
    // The first https address of an "og:video" (or "og:video:url", "og:video:secure_url") meta tag of a page.
    static std::optional<std::string> firstOpenGraphVideo(const std::string& html);

    // Starts a resolution and returns its identifier (a new UUID text).
    std::string resolveVideoURLForURL(const fnd::URL& url, Completion completion);
    void cancelAllVideoURLResolutionTransactions();
    const std::vector<std::string>& pendingVideoURLResolutionTransactions() const { return pending_; }

    // The bound of each request (20 s unless set).
    void setTimeout(double seconds) { timeout_ = seconds; }

    struct Private;
    explicit VDTutorialVideoResolver(const Private&);

private:
    // Reports to the completion once: as cancelled when the identifier is no longer pending.
    void report(const std::string& identifier, const Completion& completion, std::optional<fnd::URL> url,
                std::optional<fnd::Error> error);
    // Sends a request (with the redirection and time limits) and hands a successful answer to `answered`, which runs
    // only while the resolver exists; a failure or an answer of 400 or more is reported, naming `what`.
    void send(const std::string& identifier, const Completion& completion, svc::http::Request request,
              const std::string& what, std::function<void(const svc::http::Response&)> answered);
    // The answer to the HEAD request came from `finalURL`.
    void resolveFinalURL(const std::string& identifier, const fnd::URL& finalURL, const Completion& completion);

    std::unique_ptr<svc::http::HttpClient> client_;
    std::vector<std::string> pending_;
    double timeout_ = 20;
};
