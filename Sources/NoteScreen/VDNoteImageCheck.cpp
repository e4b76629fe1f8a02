#include "VDNoteImageCheck.h"

#include "Graphics/ImageIO.h"
#include "Localization.h"

VDNoteImageCheck vd_checkNoteImageData(const fnd::Data& data, double maximumSide) {
    VDNoteImageCheck check;
    if (data.empty()) {
        check.problem = VDNoteImageProblem::Empty;
        return check;
    }
    auto source = gfx::ImageSource::createWithData(data);
    if (!source || source->type() != gfx::kUTTypePNG) {
        check.problem = VDNoteImageProblem::NotPNG;
        return check;
    }
    if (const auto properties = source->copyPropertiesAtIndex(0)) {
        const auto width = properties->find(gfx::kImagePropertyPixelWidth);
        const auto height = properties->find(gfx::kImagePropertyPixelHeight);
        if (width != properties->end() && width->second.getInteger()) {
            check.width = std::size_t(*width->second.getInteger());
        }
        if (height != properties->end() && height->second.getInteger()) {
            check.height = std::size_t(*height->second.getInteger());
        }
    }
    if (double(check.width) > maximumSide || double(check.height) > maximumSide) {
        check.problem = VDNoteImageProblem::TooLarge;
        return check;
    }
    check.image = source->createImageAtIndex(0);
    if (!check.image) {
        check.problem = VDNoteImageProblem::Damaged;
    }
    return check;
}

std::string vd_noteImageProblemText(const VDNoteImageCheck& check) {
    switch (check.problem) {
    case VDNoteImageProblem::Empty:
        return ex_translate("noteview_imageproblem_empty");
    case VDNoteImageProblem::NotPNG:
        return ex_translate("noteview_imageproblem_notpng");
    case VDNoteImageProblem::Damaged:
        return ex_translate("noteview_imageproblem_damaged");
    case VDNoteImageProblem::TooLarge:
        return ex_substitutingObjects(ex_translate("noteview_imageproblem_toolarge"),
                                      {std::to_string(check.width), std::to_string(check.height)});
    case VDNoteImageProblem::None:
        break;
    }
    return {};
}
