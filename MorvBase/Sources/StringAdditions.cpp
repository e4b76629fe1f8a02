#include "StringAdditions.h"

#include "Foundation/Sandbox.h"

namespace {

std::optional<std::string> folderPath(fnd::Sandbox::Folder folder) {
    std::string path = fnd::Sandbox::path(folder).string();
    if (path.empty()) {
        return std::nullopt;
    }
    return path;
}

} // namespace

std::optional<std::string> ex_documentsFolderPath() {
    return folderPath(fnd::Sandbox::Folder::Documents);
}
std::optional<std::string> ex_cachesFolderPath() {
    return folderPath(fnd::Sandbox::Folder::Caches);
}
std::optional<std::string> ex_libraryFolderPath() {
    return folderPath(fnd::Sandbox::Folder::Library);
}
std::optional<std::string> ex_applicationSupportFolderPath() {
    return folderPath(fnd::Sandbox::Folder::ApplicationSupport);
}
std::optional<std::string> ex_pathToMoviesFolder() {
    return folderPath(fnd::Sandbox::Folder::Movies);
}
std::optional<std::string> ex_pathToPicturesFolder() {
    return folderPath(fnd::Sandbox::Folder::Pictures);
}
std::optional<std::string> ex_pathToDesktopFolder() {
    return folderPath(fnd::Sandbox::Folder::Desktop);
}
