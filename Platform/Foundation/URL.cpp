/*
 * Splits URL text into parts and turns file paths into URLs and back. parse() checks the
 * characters, then cuts off scheme, fragment, query and authority in turn until the path is left,
 * decoding host and path but keeping the query raw. queryItems() later splits that raw query and
 * decodes the pieces, and valueOfQueryItem() searches its result. fileURLWithPath() goes through
 * parse() too, so its parts are filled the same way, and filePath() reads the decoded path back.
 */
#include "Foundation/URL.h"

#include <algorithm>
#include <cctype>

#include "Foundation/TextEncoding.h"

namespace fnd {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

bool isSchemeText(const std::string& text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
}

} // namespace

std::string URL::percentDecode(const std::string& text, bool* ok) {
    std::string decoded;
    decoded.reserve(text.size());
    bool valid = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            const bool complete = i + 2 < text.size();
            const int high = complete ? hexValue(text[i + 1]) : -1;
            const int low = complete ? hexValue(text[i + 2]) : -1;
            if (high < 0 || low < 0) {
                valid = false;
                // A malformed escape keeps its percent sign and just that one character is
                // consumed, so "%%41" gives "%A" and reports false.
                decoded += text[i];
                continue;
            }
            decoded += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    if (ok) {
        *ok = valid;
    }
    return decoded;
}

std::string URL::percentEncode(const std::string& text, const std::string& keep) {
    return percentEncoded(text, "-._~" + keep);
}

std::optional<URL> URL::parse(const std::string& text) {
    if (text.empty() || std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) {
        return std::nullopt;
    }
    URL url;
    url.text_ = text;
    std::string rest = text;
    const auto colon = rest.find(':');
    if (colon != std::string::npos && isSchemeText(rest.substr(0, colon))) {
        url.scheme_ = rest.substr(0, colon);
        rest = rest.substr(colon + 1);
    }
    // The fragment is cut before the query because it may itself contain "?": "a#b?c" has the
    // fragment "b?c" and no query.
    if (const auto hash = rest.find('#'); hash != std::string::npos) {
        url.fragment_ = rest.substr(hash + 1);
        rest.resize(hash);
    }
    if (const auto question = rest.find('?'); question != std::string::npos) {
        url.query_ = rest.substr(question + 1);
        rest.resize(question);
    }
    bool ok = true;
    if (!url.scheme_.empty() && rest.rfind("//", 0) == 0) {
        rest = rest.substr(2);
        const auto slash = rest.find('/');
        std::string authority = rest.substr(0, slash);
        rest = slash == std::string::npos ? std::string() : rest.substr(slash);
        if (const auto at = authority.rfind('@'); at != std::string::npos) {
            authority = authority.substr(at + 1);
        }
        // The last colon starts a port unless a "]" follows it: "[::1]:80" has port 80, while the
        // colons of "[::1]" belong to the address.
        if (const auto portColon = authority.rfind(':');
            portColon != std::string::npos && authority.find(']', portColon) == std::string::npos) {
            const std::string port = authority.substr(portColon + 1);
            // "host:" leaves the port absent. Otherwise at most five digits are let through, so
            // stoi() can neither throw nor overflow.
            if (!port.empty()) {
                if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }) ||
                    port.size() > 5) {
                    return std::nullopt;
                }
                url.port_ = std::stoi(port);
            }
            authority.resize(portColon);
        }
        url.host_ = percentDecode(authority, &ok);
        if (!ok) {
            return std::nullopt;
        }
    }
    url.path_ = percentDecode(rest, &ok);
    if (!ok) {
        return std::nullopt;
    }
    if (url.query_) {
        // Decoded just to reject malformed escapes. The stored query stays raw, because a decoded
        // "%26" could no longer be told from a separator.
        percentDecode(*url.query_, &ok);
        if (!ok) {
            return std::nullopt;
        }
    }
    return url;
}

URL URL::fileURLWithPath(const std::filesystem::path& path) {
    // "?", "#" and spaces are not in the kept set and get escaped, so they stay part of the path.
    // An absolute path gives a host that is present but empty.
    return *parse("file://" + percentEncode(path.string(), "/!$&'()*+,;=:@"));
}

std::vector<URLQueryItem> URL::queryItems() const {
    std::vector<URLQueryItem> items;
    if (!query_ || query_->empty()) {
        return items;
    }
    std::size_t start = 0;
    while (start <= query_->size()) {
        const auto end = query_->find('&', start);
        const std::string part = query_->substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty()) {
            URLQueryItem item;
            // Split at the first "=" and decode afterwards: "a=b=c" has the value "b=c", and "%3D"
            // inside a name does not split it.
            if (const auto equals = part.find('='); equals != std::string::npos) {
                item.name = percentDecode(part.substr(0, equals));
                item.value = percentDecode(part.substr(equals + 1));
            } else {
                item.name = percentDecode(part);
            }
            items.push_back(std::move(item));
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return items;
}

std::optional<std::string> URL::valueOfQueryItem(const std::string& name) const {
    for (const auto& item : queryItems()) {
        if (item.name == name) {
            // An item without "=" answers with an empty string, so nullopt means that no item has
            // the name.
            return item.value.value_or("");
        }
    }
    return std::nullopt;
}

bool URL::hasScheme(const std::string& scheme) const {
    // The sizes are compared first because this form of std::equal reads the second range without
    // checking its end.
    return scheme_.size() == scheme.size() &&
           std::equal(scheme_.begin(), scheme_.end(), scheme.begin(),
                      [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); });
}

bool URL::isFileURL() const {
    return hasScheme("file");
}

std::optional<std::filesystem::path> URL::filePath() const {
    if (scheme_.empty()) {
        return std::filesystem::path(path_);
    }
    if (!isFileURL() || (host_ && !host_->empty() && *host_ != "localhost")) {
        return std::nullopt;
    }
    return std::filesystem::path(path_);
}

} // namespace fnd
