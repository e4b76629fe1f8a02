// Checks a note's image data before a canvas is made from it, so that a picture that cannot be shown is reported
// with its cause instead of leaving the screen waiting: empty data, data that is no PNG, a picture that is cut off
// or damaged, and a page wider or taller than the canvas accepts. Any thread.
#pragma once

#include <optional>
#include <string>

#include "Foundation/Value.h"
#include "Graphics/Image.h"

enum class VDNoteImageProblem { None, Empty, NotPNG, Damaged, TooLarge };

struct VDNoteImageCheck {
    gfx::ImageRef image; // the decoded page; null with a problem
    VDNoteImageProblem problem = VDNoteImageProblem::None;
    std::size_t width = 0, height = 0; // as the data declares them (0 when unknown)
};

// Decodes the data as the note's page. A side over `maximumSide` is refused before the page is decoded.
VDNoteImageCheck vd_checkNoteImageData(const fnd::Data& data, double maximumSide);

// The cause for the alert ("The image file is empty (0 bytes).", …), from the table "translate".
std::string vd_noteImageProblemText(const VDNoteImageCheck& check);
