// StringAdditions: small operations on UTF-8 strings — standard folder paths, path arithmetic, clean-up,
// digests, type-identifier lookups and version-string comparison. Free functions with no shared state
// (except the folder paths, which read the sandbox root); any thread.
#pragma once

#include <optional>
#include <string>

// The user's standard folders, under the sandbox root. The folder is created when missing.
// Empty when the folder cannot be found.
std::optional<std::string> ex_documentsFolderPath();
std::optional<std::string> ex_cachesFolderPath();
std::optional<std::string> ex_libraryFolderPath();
std::optional<std::string> ex_applicationSupportFolderPath();
std::optional<std::string> ex_pathToMoviesFolder();
std::optional<std::string> ex_pathToPicturesFolder();
std::optional<std::string> ex_pathToDesktopFolder();
