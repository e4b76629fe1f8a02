// VDDetectPageCommand: `vindel --detect-page PICTURE`. The picture is read as an opened document is (upright, as
// displayed), put into an image preparation context and prepared, and the page is detected on it exactly as the
// note road does it; instead of making a note, the program prints the quadrilateral the road would crop to and the
// detector's confidence as one JSON object keyed by the picture's file name:
//
//   {"photo.jpg": {"quad": [[x, y], [x, y], [x, y], [x, y]], "confidence": 0.93, "hint": 0, "page": true,
//                  "size": [w, h], "candidate": [[x, y], ...] or null,
//                  "still": {"hough": [[x, y], ...] or null, "rectangle": [[x, y], ...] or null}}}
//
// Corners are points of the displayed picture's pixel grid (origin top-left, y down, the centre of pixel (i, j) at
// (i, j), as OpenCV's geometry reads them), in the order top-left, top-right, bottom-right, bottom-left. "quad" is
// the crop: the detected page when it counts as one ("page" true), else the whole picture. It gives where the
// centres of the page's four corner pixels lie in the picture (the page's pixel (0, 0) at quad[0], (w - 1, 0) at
// quad[1], (w - 1, h - 1) at quad[2], (0, h - 1) at quad[3], for the w x h page the road makes with no rotation),
// so a perspective transform between those points reproduces the road's crop exactly; the sheet's own outline is
// half a page pixel further out. "candidate" is the outline the live detector (the one the road uses) proposed,
// counted or not, and "hint" its framing hint. "still" gives, for comparison, what the still-picture detector finds
// on the same input: its own method at precision 1 ("hough") and the rectangle detector ("rectangle"), in the same
// grid and order as "candidate". No note store is loaded.
// Main thread only: it pumps the main loop while the context prepares.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "Foundation/Error.h"
#include "Graphics/Geometry.h"

struct VDDetectedPage {
    // Width and height of the displayed picture.
    gfx::Size size;
    // The crop quadrilateral and the detector's proposal, top-left, top-right, bottom-right, bottom-left.
    std::array<gfx::Point, 4> quad{};
    std::optional<std::array<gfx::Point, 4>> candidate;
    // The still-picture detector's two methods, in the order of `candidate`.
    std::optional<std::array<gfx::Point, 4>> stillHough, stillRectangle;
    float confidence = 0.0f;
    std::int32_t hint = 0;
    bool page = false;
};

// Detects the page of the picture at `path` as the note road would. False with an error when the picture cannot
// be read or prepared, or the preparation does not finish within `timeout` seconds.
[[nodiscard]] bool VDDetectPageInPictureFile(const std::filesystem::path& path, double timeout, VDDetectedPage* page,
                                             fnd::Error* error = nullptr);

// The JSON object described above, on one line.
std::string VDDetectedPageJSON(const std::string& name, const VDDetectedPage& page);

// The command: prints the JSON on `out` and returns 0, or prints the cause on `err` and returns 1.
int VDRunDetectPageCommand(const std::filesystem::path& path, std::ostream& out, std::ostream& err);
