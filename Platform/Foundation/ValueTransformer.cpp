#include "Foundation/ValueTransformer.h"

#include "Foundation/TextEncoding.h"

namespace fnd {

std::string fileURLString(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    std::string url = "file://";
    url += percentEncoded((ec ? path : absolute).string(), "-._~/!$&'()*+,;=:@");
    return url;
}

std::optional<std::filesystem::path> pathFromFileURLString(const std::string& url) {
    constexpr std::string_view kScheme = "file://";
    if (!url.starts_with(kScheme)) {
        return std::nullopt;
    }
    std::string path;
    for (std::size_t i = kScheme.size(); i < url.size(); ++i) {
        if (url[i] != '%') {
            path.push_back(url[i]);
            continue;
        }
        if (i + 2 >= url.size() || hexDigitValue(url[i + 1]) < 0 || hexDigitValue(url[i + 2]) < 0) {
            return std::nullopt;
        }
        path.push_back(static_cast<char>(hexDigitValue(url[i + 1]) * 16 + hexDigitValue(url[i + 2])));
        i += 2;
    }
    return std::filesystem::path(path);
}

} // namespace fnd
