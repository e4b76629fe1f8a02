// UserDirectories: the user's own folders as the desktop names them (`xdg-user-dir`), for the choosers that open in
// them. Any thread; each call asks the desktop anew.
#pragma once

#include <filesystem>
#include <string>

namespace fnd {

// What `xdg-user-dir NAME` answers ("DOCUMENTS", "PICTURES"), without a trailing slash; empty when the tool is
// missing or answers the home folder itself (its answer when the user has no such folder configured).
std::filesystem::path xdgUserDirectory(const std::string& name);

} // namespace fnd
