// FileAttributes: per-file marks kept as extended attributes. The one mark so far tells backup tools to
// leave a file or folder out ("user.vindel.exclude-from-backup"). On a file system that refuses extended
// attributes the mark cannot be kept and setting it quietly succeeds. Any thread.
#pragma once

#include <filesystem>

#include "Foundation/Error.h"

namespace fnd {

// The name of the extended attribute that marks a path as excluded from backup.
inline constexpr const char* kExcludeFromBackupAttribute = "user.vindel.exclude-from-backup";

// Marks or unmarks a file or folder as excluded from backup. false with a POSIX error when the path
// does not exist or the attribute cannot be written for another reason than lack of support.
[[nodiscard]] bool setExcludedFromBackup(const std::filesystem::path& path, bool excluded, Error* error = nullptr);

// Whether the path carries the mark.
bool isExcludedFromBackup(const std::filesystem::path& path);

} // namespace fnd
