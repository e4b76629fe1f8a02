/*
 * Resolves the application's folders under one root and creates each as it is asked for. The root
 * is read from the environment on first use and then kept, guarded by a mutex. path() gets it
 * through root(), so a later setRoot() changes only the paths asked for afterwards.
 */
#include "Foundation/Sandbox.h"

#include <cstdlib>
#include <mutex>

namespace fnd::Sandbox {

namespace {

// Never destroyed: work still running on another thread while the process exits may ask for it after the
// static destructors have run.
std::mutex& gMutex = *new std::mutex;
std::filesystem::path& gRoot = *new std::filesystem::path;

// A variable set to an empty string counts as unset. VINDEL_SANDBOX is used as it stands, while
// XDG_DATA_HOME=/data gives /data/vindel; with no HOME either, the result is
// /tmp/.local/share/vindel.
std::filesystem::path environmentRoot() {
    if (const char* sandbox = std::getenv("VINDEL_SANDBOX"); sandbox && *sandbox) {
        return sandbox;
    }
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        return std::filesystem::path(xdg) / "vindel";
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/tmp") / ".local/share/vindel";
}

} // namespace

std::filesystem::path root() {
    std::lock_guard lock(gMutex);
    // Empty means not chosen yet, so setRoot() with an empty path makes the next call read the
    // environment again.
    if (gRoot.empty()) {
        gRoot = environmentRoot();
    }
    return gRoot;
}

void setRoot(const std::filesystem::path& newRoot) {
    std::lock_guard lock(gMutex);
    gRoot = newRoot;
}

std::filesystem::path path(Folder folder) {
    std::filesystem::path base = root();
    std::filesystem::path p;
    switch (folder) {
    case Folder::Documents:
        p = base / "Documents";
        break;
    case Folder::Library:
        p = base / "Library";
        break;
    case Folder::ApplicationSupport:
        p = base / "Library" / "Application Support";
        break;
    case Folder::Caches:
        p = base / "Library" / "Caches";
        break;
    case Folder::Preferences:
        p = base / "Library" / "Preferences";
        break;
    case Folder::Temporary:
        p = base / "tmp";
        break;
    case Folder::Movies:
        p = base / "Movies";
        break;
    case Folder::Pictures:
        p = base / "Pictures";
        break;
    case Folder::Desktop:
        p = base / "Desktop";
        break;
    }
    std::error_code ec;
    std::filesystem::create_directories(p, ec);
    return p;
}

} // namespace fnd::Sandbox
