// VDCameraLibraryRun: `vindel --camera-library [SOURCE]`: the camera library's own screen, with every optional
// control, in the window on the desktop, on SOURCE (a video, a picture or a folder of pictures played as the camera)
// when given, else on the machine's camera choice. No note store is loaded; the pictures taken stay in the camera's
// temporary folder, and closing the window ends the run.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>

// Answers the program's exit status: 0 after the window was closed, 1 when no window could be shown.
int VDRunCameraLibrary(const std::optional<std::filesystem::path>& source, std::optional<double> scale,
                       std::ostream& out, std::ostream& err);
