#include "Photos/PhotoLibrary.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Foundation/DispatchQueue.h"

namespace photos {

namespace {

std::atomic<AuthorizationStatus> gStatus{AuthorizationStatus::NotDetermined};

// What `xdg-user-dir PICTURES` answers, or empty when it is missing or names the home folder itself (its answer
// when the user has no pictures folder configured).
std::filesystem::path xdgPicturesFolder() {
    FILE* pipe = popen("xdg-user-dir PICTURES 2>/dev/null", "r");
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

} // namespace

std::filesystem::path PhotoLibrary::libraryFolder() {
    if (const char* folder = std::getenv("VINDEL_PICTURES"); folder && *folder) {
        return folder;
    }
    if (auto folder = xdgPicturesFolder(); !folder.empty()) {
        return folder;
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/tmp") / "Pictures";
}

AuthorizationStatus PhotoLibrary::authorizationStatus() {
    return gStatus.load();
}

void PhotoLibrary::setAuthorizationStatus(AuthorizationStatus status) {
    gStatus.store(status);
}

bool PhotoLibrary::isAccessRefused() {
    const auto status = authorizationStatus();
    return status == AuthorizationStatus::Restricted || status == AuthorizationStatus::Denied;
}

void PhotoLibrary::requestAuthorization(std::function<void(AuthorizationStatus status)> handler) {
    fnd::DispatchQueue::global()->async([handler = std::move(handler)] {
        if (authorizationStatus() == AuthorizationStatus::NotDetermined) {
            const auto folder = libraryFolder();
            std::error_code error;
            std::filesystem::create_directories(folder, error);
            const bool readable =
                std::filesystem::is_directory(folder, error) && ::access(folder.c_str(), R_OK | X_OK) == 0;
            auto expected = AuthorizationStatus::NotDetermined;
            gStatus.compare_exchange_strong(expected,
                                            readable ? AuthorizationStatus::Authorized : AuthorizationStatus::Denied);
        }
        const auto status = authorizationStatus();
        fnd::DispatchQueue::main()->async([handler, status] {
            if (handler) {
                handler(status);
            }
        });
    });
}

} // namespace photos
