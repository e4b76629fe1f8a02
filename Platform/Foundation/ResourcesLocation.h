// Where the program's resources (the folder holding Vindel.bundle and the named bundles) are looked for, and whether
// they are there. fnd::Bundle takes its resources folder from here unless a test sets one. Any thread.
#pragma once

#include <filesystem>
#include <vector>

namespace fnd {

// The folders searched, in order: $VINDEL_RESOURCES alone when it is set; else beside the executable
// (../Resources, Resources, ../share/vindel/Resources, the installed tree), then the folder the build was
// configured with (the CMake cache variable VINDEL_RESOURCES_LOCATION, the source tree's Resources/ unless set).
std::vector<std::filesystem::path> resourcesSearchPath();

// The first folder of the search path that holds the main bundle; the search path's first folder when none does.
std::filesystem::path searchedResourcesDirectory();

// Whether `folder` holds the main bundle; without it the program has no texts, pictures or sample notes.
bool holdsResources(const std::filesystem::path& folder);

} // namespace fnd
