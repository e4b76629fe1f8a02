#include "MVOpenInActivity.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <mutex>

#include "UI/Application.h"

namespace {

std::mutex resolverMutex;
MVOpenInActivity::ApplicationResolver& resolverSlot() {
    static MVOpenInActivity::ApplicationResolver resolver;
    return resolver;
}

// The first line that a command prints, without its line break; empty when it fails.
std::string firstLineOf(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        return {};
    }
    std::array<char, 512> buffer{};
    std::string line = std::fgets(buffer.data(), buffer.size(), pipe) ? buffer.data() : "";
    const int status = ::pclose(pipe);
    if (status != 0) {
        return {};
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    return line;
}

// A path as one single-quoted shell word.
std::string quoted(const std::string& text) {
    std::string word = "'";
    for (char c : text) {
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return word + "'";
}

std::string desktopDefaultApplication(const std::filesystem::path& file) {
    const std::string type = firstLineOf("xdg-mime query filetype " + quoted(file.string()) + " 2>/dev/null");
    const std::string application =
        type.empty() ? std::string() : firstLineOf("xdg-mime query default " + quoted(type) + " 2>/dev/null");
    return application.empty() ? "default application" : application;
}

} // namespace

void MVOpenInActivity::setApplicationResolver(ApplicationResolver resolver) {
    std::lock_guard lock(resolverMutex);
    resolverSlot() = std::move(resolver);
}

bool MVOpenInActivity::canPerformWithActivityItems(const std::vector<std::any>& items) const {
    for (const auto& item : items) {
        if (std::any_cast<std::filesystem::path>(&item)) {
            return true;
        }
    }
    return false;
}

void MVOpenInActivity::prepareWithActivityItems(const std::vector<std::any>& items) {
    file_.reset();
    for (const auto& item : items) {
        if (const auto* path = std::any_cast<std::filesystem::path>(&item)) {
            file_ = *path;
            break;
        }
    }
}

void MVOpenInActivity::performActivity() {
    if (!file_) {
        activityDidFinish(false);
        return;
    }
    auto delegate = delegate_.lock();
    if (delegate) {
        ui::Rect rect;
        ui::ViewRef view;
        delegate->openInActivityWillPresentFromRect(*this, &rect, &view);
    }
    ApplicationResolver resolver;
    {
        std::lock_guard lock(resolverMutex);
        resolver = resolverSlot();
    }
    const std::string application = resolver ? resolver(*file_) : desktopDefaultApplication(*file_);
    if (delegate) {
        delegate->openInActivityWillBeginSendingToApplication(*this, application);
    }
    activityDidFinish(ui::Application::sharedApplication().openURL(file_->string()));
}
