#include "VDNoteBarModel.h"

#include <algorithm>

namespace {

VDNoteBarItem item(VDNoteBarItemKind kind, bool enabled, std::string image = {}, std::string identifier = {}) {
    VDNoteBarItem result{kind};
    result.enabled = enabled;
    result.image = std::move(image);
    result.accessibilityIdentifier = std::move(identifier);
    return result;
}

} // namespace

VDNoteBar vd_noteBarForState(const VDNoteBarState& s) {
    using K = VDNoteBarItemKind;
    VDNoteBar bar;
    bar.backButtonHidden = true;
    if (s.annotationEditing && !s.tablet) {
        bar.right = {item(K::ResignDone, true)};
        return bar;
    }
    const bool noSelection = s.selectionMode == 0;
    switch (s.mode) {
    case 1:
        if (noSelection) {
            bar.right = {item(K::EditionDone, !s.indicatorVisible, {}, "axEditDrawingDone")};
        }
        bar.left = {item(K::Undo, noSelection && s.canUndo, "barItemUndo"),
                    item(K::Redo, noSelection && s.canRedo, "barItemRedo"),
                    item(K::ReplacePicture, !s.indicatorVisible && noSelection, "barItemPhoto"),
                    item(K::ErasePage, noSelection, "barItemEraser")};
        break;
    case 2: {
        bar.right = {item(K::StylingDone, true, {}, "axEditCanvasDone"), item(K::Share, true)};
        auto adjust = item(K::Adjust, true, "barItemAdjust");
        adjust.selected = s.stylePickerMode == 1;
        bar.left = {adjust};
        if (s.stylePickerMode == 1) {
            bar.left.push_back(item(K::FixedSpace, true));
            auto reset = item(K::Reset, true);
            reset.title = "Reset";
            bar.left.push_back(reset);
        }
        break;
    }
    default:
        bar.right = {item(K::Template, !s.indicatorVisible && !s.pageUnreadable, "barItemTemplate", "axEditTemplate"),
                     item(K::Edit, !s.indicatorVisible && s.modifiable && !s.pageUnreadable,
                          s.modifiable ? "barItemEdit" : "barItemEditReadOnly", "axEditDrawing")};
        bar.backButtonHidden = false;
        break;
    }
    return bar;
}

bool vd_noteBarItemsNeedReload(const std::vector<VDNoteBarItemKind>& installed,
                               const std::vector<VDNoteBarItemKind>& wanted) {
    return installed != wanted;
}

ui::EdgeInsets vd_noteCanvasInsets(const VDNoteInsetsInput& in) {
    const double top = in.fullscreen ? 0.0 : in.topLayoutGuide;
    double bottom = 0.0;
    if (in.estimated ? (in.transition == VDNoteInsetTransitionNoteDetails && !in.fullscreen) : in.noteDetailsVisible) {
        bottom = std::max(bottom, in.estimated ? in.annotationHeight : in.viewHeight - in.noteDetailsTop);
    }
    if (in.estimated ? (in.transition == VDNoteInsetTransitionStylePicker && !in.fullscreen) : in.stylePickerVisible) {
        bottom = std::max(bottom, in.estimated ? kVDNoteEstimatedStylePickerHeight : in.viewHeight - in.stylePickerTop);
    }
    return ui::EdgeInsets{top, 0.0, bottom, 0.0};
}

double vd_keyboardOverlap(const ui::Rect& view, const ui::Rect& keyboard) {
    const double top = std::max(view.minY(), keyboard.minY());
    const double bottom = std::min(view.maxY(), keyboard.maxY());
    const double left = std::max(view.minX(), keyboard.minX());
    const double right = std::min(view.maxX(), keyboard.maxX());
    return (bottom > top && right > left) ? bottom - top : 0.0;
}
