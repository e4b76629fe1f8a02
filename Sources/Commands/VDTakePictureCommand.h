// VDTakePictureCommand: `vindel --take-picture [SOURCE] [--mode N]`, headless. It runs the camera (SOURCE: a video,
// a picture or a folder of pictures played as the camera; without it VINDEL_CAMERA or the user default
// VDCameraSource) in capture mode 0 (or N) with continuous frames and page detection on, waits until the
// session can shoot and the live detector has found the page with a confidence above 0.7 (at most 10 s, after which
// it shoots anyway and says so), takes a picture asking for the picture file and its thumbnail, and prints each
// capture state as it comes, the page quadrilateral found on the picture and both paths (in "Capture/Images" of the
// sandbox's temporary folder). On failure it prints the cause and returns 1; "No camera" when there is none.
// Main thread only: it pumps the main loop.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>

int VDRunTakePictureCommand(const std::optional<std::filesystem::path>& source, long mode, std::ostream& out,
                            std::ostream& err);
