// FileAdditions: free disk space for the application and clean-up of old files of given types in a
// folder. File URLs are std::filesystem::path values. Any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Bytes free for the application on the file system of the documents folder (blocks available to
// unprivileged users times the block size); 0 when the file system cannot be queried.
std::uint64_t ex_availableDiskSpace();

// Removes the items directly in `directoryURL` (sub-folders are not entered) whose type identifier
// conforms to one of `UTIs` and whose modification date lies more than `olderThan` seconds in the past.
// Items whose date or type cannot be read, and failures to remove, are skipped; a folder that cannot be
// listed removes nothing. Throws an invalid-argument fnd::Exception for an empty `UTIs` or an empty
// `directoryURL`.
void ex_removeItemsConforingToUTIs(const std::vector<std::string>& UTIs, const std::filesystem::path& directoryURL,
                                   double olderThan);

// The kind of file a stat mode names, as the words that follow "it is": "a regular file", "a folder", "a FIFO",
// "a socket", "a device" (character or block) or "a symbolic link".
std::string ex_fileKindDescription(mode_t mode);
