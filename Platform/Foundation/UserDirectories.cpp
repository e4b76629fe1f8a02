#include "Foundation/UserDirectories.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace fnd {

std::filesystem::path xdgUserDirectory(const std::string& name) {
    // The name is one of the desktop's fixed folder names; anything else would reach the shell.
    for (char c : name) {
        if (!(c >= 'A' && c <= 'Z') && c != '_') {
            return {};
        }
    }
    FILE* pipe = popen(("xdg-user-dir " + name + " 2>/dev/null").c_str(), "r");
    if (!pipe) {
        return {};
    }
    std::array<char, 4096> buffer{};
    std::string answer;
    while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe)) {
        answer += buffer.data();
    }
    pclose(pipe);
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '/')) {
        answer.pop_back();
    }
    const char* home = std::getenv("HOME");
    if (answer.empty() || (home && answer == home)) {
        return {};
    }
    return answer;
}

} // namespace fnd
