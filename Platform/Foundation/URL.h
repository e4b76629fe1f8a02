// URL: a parsed URL ("scheme://user@host:port/path?query#fragment") with its parts percent-decoded where they are
// read, the query split into items, and the conversions between file URLs and paths. A value; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fnd {

struct URLQueryItem {
    std::string name;
    // Absent for an item without "=" ("?flag"); empty for "?flag=".
    std::optional<std::string> value;
    bool operator==(const URLQueryItem&) const = default;
};

class URL {
public:
    // Parses absolute URLs (with a scheme) and plain paths (no scheme: a path only). nullopt for an empty text, a
    // text with spaces or control characters, or a malformed percent escape.
    static std::optional<URL> parse(const std::string& text);
    // "file://" and the path, percent-encoded where needed.
    static URL fileURLWithPath(const std::filesystem::path& path);

    const std::string& absoluteString() const { return text_; }
    // The scheme as written (compare without regard to case), empty for a plain path.
    const std::string& scheme() const { return scheme_; }
    // The host, percent-decoded; absent when the URL has no authority.
    const std::optional<std::string>& host() const { return host_; }
    std::optional<int> port() const { return port_; }
    // The path, percent-decoded.
    const std::string& path() const { return path_; }
    // The query as written (without "?"), absent when there is none.
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }
    // The query's items in order, names and values percent-decoded ("+" stays "+").
    std::vector<URLQueryItem> queryItems() const;
    // The value of the first item of that name (exact), if any.
    std::optional<std::string> valueOfQueryItem(const std::string& name) const;

    bool isFileURL() const;
    // The file path of a file URL, or of a plain path; nullopt for other schemes.
    std::optional<std::filesystem::path> filePath() const;
    bool hasScheme(const std::string& scheme) const;

    static std::string percentDecode(const std::string& text, bool* ok = nullptr);
    // Escapes everything but unreserved characters and those in `keep`.
    static std::string percentEncode(const std::string& text, const std::string& keep = "/");

private:
    std::string text_;
    std::string scheme_;
    std::optional<std::string> host_;
    std::optional<int> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

} // namespace fnd
