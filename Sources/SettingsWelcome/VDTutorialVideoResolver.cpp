/*
 * Turns the tutorial video's address into one the player may open. A file goes to the final check
 * by way of the main queue; other addresses are first sent a HEAD request to learn where their
 * redirects end. The final check accepts the address, refuses it, or fetches a hosting page and
 * takes the video named in its tags. While the resolver lives, these paths end in report(), which
 * calls the completion. The list of pending identifiers decides whether a result counts as
 * cancelled; it has no lock, so it belongs to the main queue.
 */
#include "VDTutorialVideoResolver.h"

#include <algorithm>
#include <cctype>

#include "Foundation/Bundle.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/HTMLEntities.h"
#include "Foundation/UUID.h"
#include "Foundation/UserDefaults.h"
#include "Services/Http/HttpClient.h"

namespace {

constexpr long kMaxRedirects = 10;
// 1 << 20 is 1,048,576 bytes, the limit for a hosting page, whose text is held in memory and
// searched.
constexpr std::uint64_t kMaxPageBytes = 1 << 20;

std::string lowercase(std::string text) {
    // Taking the character as unsigned matters: std::tolower is undefined for the negative values
    // that bytes above 127 can have as plain char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

fnd::Error videoError(std::int64_t code, const std::string& description) {
    return fnd::Error::withDescription(kVDTutorialVideoErrorDomain, code, description);
}

// Both paths are made canonical first, so symbolic links and ".." steps are resolved before they
// are compared.
bool isInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    std::error_code ec;
    const auto file = std::filesystem::weakly_canonical(path, ec);
    const auto root = std::filesystem::weakly_canonical(folder, ec);
    if (ec)
        return false;
    // Compared part by part: for the folder /app, /app/a.mp4 gives "a.mp4", /app2/a.mp4 gives
    // "../app2/a.mp4" and the folder itself gives ".". Only the first counts as inside, whereas a
    // plain prefix test would also accept the second.
    const auto relative = file.lexically_relative(root);
    return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

// The value of attribute `name` in the text of one tag ("<meta ...>"), unquoted and with entities decoded.
std::optional<std::string> attribute(const std::string& tag, const std::string& name) {
    // The search runs on the lowercase copy and the value is cut from the original. Both have the
    // same length, so positions match and the value keeps its case. The name must be given in
    // lowercase.
    const std::string lower = lowercase(tag);
    for (std::size_t at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
        // Needs white space before the name, so "data-content" is not taken for "content". The
        // check for an equals sign below likewise passes over longer names that merely begin with
        // it.
        if (at > 0 && !std::isspace(static_cast<unsigned char>(lower[at - 1])))
            continue;
        std::size_t i = at + name.size();
        while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i])))
            ++i;
        if (i >= tag.size() || tag[i] != '=')
            continue;
        ++i;
        while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i])))
            ++i;
        if (i >= tag.size())
            return std::nullopt;
        std::size_t end;
        if (tag[i] == '"' || tag[i] == '\'') {
            end = tag.find(tag[i], i + 1);
            if (end == std::string::npos)
                return std::nullopt;
            ++i;
        } else {
            // A value without quotes runs to the next white space or the end of the tag.
            end = i;
            while (end < tag.size() && !std::isspace(static_cast<unsigned char>(tag[end])) && tag[end] != '>')
                ++end;
        }
        return fnd::decodeHTMLEntities(tag.substr(i, end - i));
    }
    return std::nullopt;
}

} // namespace

// Complete only in this file, so other code cannot make one to pass to the constructor and has to
// use create(). That keeps the object in a shared_ptr, which weak_from_this() depends on.
struct VDTutorialVideoResolver::Private {};

VDTutorialVideoResolver::VDTutorialVideoResolver(const Private&)
    : client_(std::make_unique<svc::http::HttpClient>(fnd::DispatchQueue::main(), "tutorial-video")) {}

VDTutorialVideoResolver::~VDTutorialVideoResolver() = default;

std::shared_ptr<VDTutorialVideoResolver> VDTutorialVideoResolver::create() {
    return std::make_shared<VDTutorialVideoResolver>(Private{});
}

// An address from the defaults counts only if it parses and has a scheme. Text such as
// "tutorial.mp4" has none and falls back to the bundle's file.
fnd::URL VDTutorialVideoResolver::tutorialVideoURL() {
    if (auto text = fnd::UserDefaults::standard().stringForKey(kVDTutorialVideoURLDefault))
        if (auto url = fnd::URL::parse(*text); url && !url->scheme().empty())
            return *url;
    return fnd::URL::fileURLWithPath(fnd::Bundle::main()->path() / "tutorial.mp4");
}

bool VDTutorialVideoResolver::isPlayableVideoURL(const fnd::URL& url) {
    const std::string scheme = lowercase(url.scheme());
    if (scheme == "https")
        return url.host() && !url.host()->empty();
    if (scheme == "http")
        return url.host() && *url.host() == "127.0.0.1";
    if (scheme == "file") {
        auto path = url.filePath();
        return path && isInside(*path, fnd::Bundle::main()->path());
    }
    return false;
}

bool VDTutorialVideoResolver::isHostingPage(const fnd::URL& url, const std::vector<std::string>& hosts) {
    if (!url.host() || url.host()->empty())
        return false;
    const std::string host = lowercase(*url.host());
    // The whole host has to match, ignoring case, so a subdomain of a listed host has to be listed
    // itself.
    return std::any_of(hosts.begin(), hosts.end(), [&](const std::string& h) { return lowercase(h) == host; });
}

// Returns the first usable entry, not simply the first one: if og:video holds an http address and
// og:video:secure_url after it an https one, the second is returned. Tags without a property or
// with another one are passed over.
std::optional<std::string> VDTutorialVideoResolver::firstOpenGraphVideo(const std::string& html) {
    const std::string lower = lowercase(html);
    for (std::size_t at = lower.find("<meta"); at != std::string::npos; at = lower.find("<meta", at + 5)) {
        const std::size_t end = lower.find('>', at);
        if (end == std::string::npos)
            break;
        const std::string tag = html.substr(at, end - at);
        const auto property = attribute(tag, "property");
        if (!property)
            continue;
        const std::string name = lowercase(*property);
        if (name != "og:video" && name != "og:video:url" && name != "og:video:secure_url")
            continue;
        if (auto content = attribute(tag, "content"))
            if (auto url = fnd::URL::parse(*content); url && lowercase(url->scheme()) == "https" && url->host())
                return *content;
    }
    return std::nullopt;
}

// The completion receives the address or an error, and whether the request was cancelled. The
// identifier is new for each call, so two requests for the same address are tracked separately.
std::string VDTutorialVideoResolver::resolveVideoURLForURL(const fnd::URL& url, Completion completion) {
    const std::string identifier = fnd::UUID().string();
    pending_.push_back(identifier);
    if (url.isFileURL()) {
        // A file is its own final address; only the bundle's files are played.
        fnd::DispatchQueue::main()->async([weak = weak_from_this(), identifier, url, completion] {
            if (auto self = weak.lock())
                self->resolveFinalURL(identifier, url, completion);
        });
        return identifier;
    }
    svc::http::Request request;
    // Only the address at the end of the redirects is wanted, so the body is not asked for.
    request.method = "HEAD";
    request.url = url.absoluteString();
    send(identifier, completion, std::move(request), "The tutorial video's address",
         [this, identifier, completion](const svc::http::Response& response) {
             if (auto finalURL = fnd::URL::parse(response.url))
                 resolveFinalURL(identifier, *finalURL, completion);
             else
                 report(identifier, completion, std::nullopt,
                        videoError(1, "The tutorial video's address led to an address that cannot be read"));
         });
    return identifier;
}

void VDTutorialVideoResolver::send(const std::string& identifier, const Completion& completion,
                                   svc::http::Request request, const std::string& what,
                                   std::function<void(const svc::http::Response&)> answered) {
    request.maxRedirects = kMaxRedirects;
    request.timeout = timeout_;
    request.connectTimeout = timeout_;
    client_->start(std::move(request), [weak = weak_from_this(), identifier, completion, what, answered](
                                           std::optional<svc::http::Response> response, const fnd::Error* error) {
        // The strong reference keeps the resolver alive during the callback. If it has already
        // gone, the answer is dropped and the completion is not called.
        auto self = weak.lock();
        if (!self)
            return;
        // The error is looked at first, as the response is read only when there is none. A status
        // of 400 or more becomes the error's code: a 404 gives an error with code 404.
        if (error)
            self->report(identifier, completion, std::nullopt, *error);
        else if (response->status >= 400)
            self->report(
                identifier, completion, std::nullopt,
                videoError(response->status, what + " answered with status " + std::to_string(response->status)));
        else
            answered(*response);
    });
}

void VDTutorialVideoResolver::resolveFinalURL(const std::string& identifier, const fnd::URL& finalURL,
                                              const Completion& completion) {
    // The hosts are read anew for each result. A missing list or entries that are not strings
    // simply add no host.
    std::vector<std::string> hosts;
    const fnd::Value listed = fnd::UserDefaults::standard().objectForKey(kVDTutorialVideoHostingHostsDefault);
    if (const fnd::Array* array = listed.getArray())
        for (const auto& value : *array)
            if (value.isString())
                hosts.push_back(value.stringValue());
    // This has to come before the check for playable addresses: a hosting page is usually an https
    // address too, and would pass there and be handed to the player as if it were the video.
    if (!finalURL.isFileURL() && isHostingPage(finalURL, hosts)) {
        // A page of the hosting service names its video in its Open Graph tags.
        svc::http::Request request;
        request.url = finalURL.absoluteString();
        request.maxResponseBytes = kMaxPageBytes;
        const std::string page = "The video page " + finalURL.absoluteString();
        send(identifier, completion, std::move(request), page,
             [this, identifier, completion, page](const svc::http::Response& response) {
                 if (auto video = firstOpenGraphVideo(response.body))
                     report(identifier, completion, fnd::URL::parse(*video), std::nullopt);
                 else
                     report(identifier, completion, std::nullopt,
                            videoError(2, page + " names no https video (og:video)"));
             });
        return;
    }
    if (!isPlayableVideoURL(finalURL)) {
        report(identifier, completion, std::nullopt,
               videoError(3, "The tutorial video's address led to " + finalURL.absoluteString() +
                                 ", which is not played: only https, the application's own video and http to "
                                 "127.0.0.1 are"));
        return;
    }
    report(identifier, completion, finalURL, std::nullopt);
}

// Requests already sent go on. Clearing the list means that their completions, when they come, are
// told they were cancelled.
void VDTutorialVideoResolver::cancelAllVideoURLResolutionTransactions() {
    pending_.clear();
}

// An identifier no longer in the list means the request was cancelled meanwhile. The address or
// error is still passed along, so the completion has to look at the flag before using either.
void VDTutorialVideoResolver::report(const std::string& identifier, const Completion& completion,
                                     std::optional<fnd::URL> url, std::optional<fnd::Error> error) {
    const auto it = std::find(pending_.begin(), pending_.end(), identifier);
    const bool cancelled = it == pending_.end();
    // Removed before the completion runs, so a completion that looks at the list or starts another
    // request no longer finds this one there.
    if (!cancelled)
        pending_.erase(it);
    if (completion)
        completion(std::move(url), std::move(error), cancelled);
}
