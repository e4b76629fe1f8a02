// Sandbox: the application's folders, all under one root so that tests and several simulated devices
// can run side by side. The root is $VINDEL_SANDBOX when set, else $XDG_DATA_HOME/vindel, else
// ~/.local/share/vindel. Tests move it with setRoot(). Any thread; setRoot() before other threads use it.
#pragma once

#include <filesystem>
#include <string>

namespace fnd::Sandbox {

enum class Folder {
    Documents,             // <root>/Documents
    Library,               // <root>/Library
    ApplicationSupport,    // <root>/Library/Application Support
    Caches,                // <root>/Library/Caches
    Preferences,           // <root>/Library/Preferences (user defaults)
    Temporary,             // <root>/tmp
    Movies,                // <root>/Movies
    Pictures,              // <root>/Pictures
    Desktop,               // <root>/Desktop
};

// The root folder (not created by this call).
std::filesystem::path root();
// Moves the root; an empty path returns to the environment's choice.
void setRoot(const std::filesystem::path& root);
// The path of a folder under the root. The folder is created (with its parents) when missing;
// creation failures are left to the caller's first use of the path.
std::filesystem::path path(Folder folder);

} // namespace fnd::Sandbox
