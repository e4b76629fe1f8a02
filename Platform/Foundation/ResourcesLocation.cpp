#include "Foundation/ResourcesLocation.h"

#include <cstdlib>
#include <system_error>

// The folder the build was configured with; the build system defines it for this file only, so that changing it
// rebuilds nothing else.
#ifndef VINDEL_CONFIGURED_RESOURCES
#define VINDEL_CONFIGURED_RESOURCES ""
#endif

namespace fnd {

namespace {

std::filesystem::path executableFolder() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path(ec) : exe.parent_path();
}

} // namespace

std::vector<std::filesystem::path> resourcesSearchPath() {
    if (const char* env = std::getenv("VINDEL_RESOURCES"); env && *env) {
        return {env};
    }
    // An installed program keeps its resources beside it (bin/ beside share/vindel/, or one folder holding both), so
    // an installed tree can move; a build folder anywhere finds the ones it was configured with.
    const std::filesystem::path exeDir = executableFolder();
    std::vector<std::filesystem::path> folders{(exeDir / ".." / "Resources").lexically_normal(), exeDir / "Resources",
                                               (exeDir / ".." / "share" / "vindel" / "Resources").lexically_normal()};
    if (const std::filesystem::path configured = VINDEL_CONFIGURED_RESOURCES; !configured.empty()) {
        folders.push_back(configured.lexically_normal());
    }
    return folders;
}

std::filesystem::path searchedResourcesDirectory() {
    const auto folders = resourcesSearchPath();
    for (const auto& folder : folders) {
        if (holdsResources(folder)) {
            return folder;
        }
    }
    // None holds them: the first place stands, and lookups there fall back to their keys.
    return folders.front();
}

bool holdsResources(const std::filesystem::path& folder) {
    std::error_code ec;
    return std::filesystem::is_directory(folder / "Vindel.bundle", ec);
}

} // namespace fnd
