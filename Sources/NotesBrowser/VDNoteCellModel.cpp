/*
 * Works out a note cell's contents and geometry as plain values, so the view only has to apply
 * them. vd_noteCellConfiguration combines the note, its store and the list's context, using the
 * image, colour and status helpers above it. The swipe functions share one convention: the card
 * rests at offset 0 when closed and at the swipe length when open. The layout functions turn sizes
 * and counts into frames.
 */
#include "VDNoteCellModel.h"

#include <algorithm>
#include <cmath>

#include "Foundation/Locale.h"
#include "VDNoteStore.h"
#include "VDNotesGridMetrics.h"

// Takes the raw status number; local and unknown values alike give no ribbon.
VDNoteCellRibbonIndicator vd_ribbonIndicatorForNoteStatus(std::int64_t status) {
    switch (status) {
    case VDNoteStatusRemote:
        return VDNoteCellRibbonIndicatorRemote;
    case VDNoteStatusDownloading:
        return VDNoteCellRibbonIndicatorDownload;
    case VDNoteStatusUploading:
        return VDNoteCellRibbonIndicatorUpload;
    default:
        return VDNoteCellRibbonIndicatorNone;
    }
}

std::optional<std::string> vd_ribbonIndicatorImageName(std::uint64_t indicator) {
    switch (indicator) {
    case VDNoteCellRibbonIndicatorDownload:
        return "noteCellDownloadIndicator";
    case VDNoteCellRibbonIndicatorUpload:
        return "noteCellUploadIndicator";
    case VDNoteCellRibbonIndicatorRemote:
        return "noteCellRemoteIndicator";
    default:
        return std::nullopt;
    }
}

ui::EdgeInsets vd_ribbonIndicatorImageInsets(std::uint64_t indicator) {
    return indicator == VDNoteCellRibbonIndicatorRemote ? ui::EdgeInsets{5, 0, 0, 1} : ui::EdgeInsets{5, 0, 0, 4};
}

namespace {

// Shared by both icon families, so a new store type is added here once. The suffix can differ from
// the type: "iCloud" becomes "Cloud".
std::optional<std::string> storeTypeSuffix(const std::string& storeType) {
    if (storeType == "local") {
        return "Local";
    }
    if (storeType == "iCloud") {
        return "Cloud";
    }
    if (storeType == "Dropbox" || storeType == "Evernote") {
        return storeType;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> vd_storeButtonImageName(const std::string& storeType) {
    const auto suffix = storeTypeSuffix(storeType);
    return suffix ? std::optional("storeTypeAdaptive" + *suffix) : std::nullopt;
}

std::optional<std::string> vd_storeRibbonImageName(const std::string& storeType) {
    const auto suffix = storeTypeSuffix(storeType);
    return suffix ? std::optional("storeTypeXSRect" + *suffix) : std::nullopt;
}

std::vector<gfx::Color> vd_tagLineColors(const std::optional<VDTagSet>& tags,
                                         const std::function<gfx::Color(const std::string&)>& colorForTag) {
    std::vector<gfx::Color> colors;
    if (!tags || tags->empty()) {
        return colors;
    }
    std::vector<std::string> sorted(tags->begin(), tags->end());
    const fnd::Locale& locale = fnd::Locale::current();
    // The stable sort leaves names that compare equal, such as those differing in case alone, in
    // the order the set gave them, so the strip does not reshuffle.
    std::stable_sort(sorted.begin(), sorted.end(), [&locale](const std::string& a, const std::string& b) {
        return fnd::localizedCaseInsensitiveCompare(a, b, locale) < 0;
    });
    for (const auto& tag : sorted) {
        gfx::Color color = colorForTag(tag);
        if (std::find(colors.begin(), colors.end(), color) == colors.end()) {
            colors.push_back(std::move(color));
        }
    }
    return colors;
}

VDNoteCellConfiguration vd_noteCellConfiguration(const VDNotePtr& note, const VDNoteCellContext& context) {
    VDNoteCellConfiguration c;
    // The null check matters: with no note and no swiped note, two null pointers would compare
    // equal and the cell would open.
    c.swiped = note && note == context.currentSwipedNote;
    c.checked = context.selectedNotes.count(note) > 0;
    c.swipeEnabled = !context.multipleSelectionActive;
    c.showsActivityIndicator = note && note == context.noteForPresentation;
    c.selected = c.showsActivityIndicator;
    // A cell without a note stops here with its buttons disabled and no images; everything below
    // dereferences the note.
    if (!note) {
        return c;
    }
    const auto store = note->store();
    const std::string type = store ? store->type() : std::string();
    c.storeButtonImageName = vd_storeButtonImageName(type);
    c.storeName = store ? store->name() : std::string();
    // An unset callback counts as a refusal, so the button stays disabled.
    c.storageButtonEnabled = context.canMoveOrCopyNote && context.canMoveOrCopyNote(note);
    const bool modifiable = context.canModifyNote && context.canModifyNote(note);
    c.tagButtonEnabled = modifiable;
    c.deleteButtonEnabled = modifiable;
    c.storeRibbonImageName = vd_storeRibbonImageName(type);
    // Multiple selection forces icon and name. Otherwise the stored default is clamped, so 7 acts
    // as 2 and -1 as 0.
    c.storeRibbonStyle =
        context.multipleSelectionActive
            ? 2
            : static_cast<std::uint64_t>(std::clamp<std::int64_t>(context.storeRibbonStyleDefault, 0, 2));
    if (context.colorForTag) {
        c.tagColors = vd_tagLineColors(note->tags(), context.colorForTag);
    }
    c.ribbonIndicator = vd_ribbonIndicatorForNoteStatus(note->status());
    return c;
}

// A cell of 300 by 200 slides 80 points.
double vd_noteCellSwipeLength(ui::Size cell) {
    return vd_roundPoint(0.4 * std::min(cell.width, cell.height));
}

double vd_noteCellTitleImageInset(ui::Size cell) {
    return vd_roundPoint(0.03 * cell.height);
}

// With a swipe length of 80, an open card at offset 30 has been pulled 50, a closed one at 30 has
// been pulled 30. Dragging past the resting place would give a negative distance, which counts as
// 0.
double vd_swipeDistancePulled(bool swiped, double offsetX, double swipeLength) {
    return std::max(0.0, swiped ? swipeLength - offsetX : offsetX);
}

bool vd_swipedAfterRelease(bool swiped, double offsetX, double velocityX, double swipeLength) {
    if (velocityX == 0) {
        // Exactly half is not enough: with length 80, a closed card let go at 40 stays closed and
        // at 41 opens.
        const bool pulledFarEnough = vd_swipeDistancePulled(swiped, offsetX, swipeLength) > swipeLength / 2;
        return pulledFarEnough ? !swiped : swiped;
    }
    return velocityX > 0;
}

bool vd_swipePanShouldBegin(bool platformAnswer, double translationX, bool swiped) {
    if (!platformAnswer) {
        return false;
    }
    // A drag to the left, or one without horizontal movement, may start in either state.
    return translationX > 0 ? swiped : true;
}

// A pane of 300 by 200 with swipe length 80, scale 2 and two buttons has a column 88 wide, a fill
// 211.5 wide and a gap of half a point. The buttons are 99.5 high at y 0 and 100 high at y 100.
VDSwipeColumnLayout vd_swipeColumnLayout(ui::Size pane, double swipeLength, double scale, std::size_t count) {
    VDSwipeColumnLayout layout;
    // One device pixel in points, used as the gap; a scale of 0 or less counts as 1 to avoid
    // dividing by it.
    const double pixel = 1.0 / (scale > 0 ? scale : 1.0);
    layout.columnWidth = swipeLength + 8;
    layout.fillFrame = ui::Rect(0, 0, pane.width - layout.columnWidth - pixel, pane.height);
    if (count == 0) {
        return layout;
    }
    const double height = vd_roundPoint(pane.height / static_cast<double>(count)) - pixel;
    double y = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // The last button takes what is left, so rounding never leaves a strip at the pane's
        // bottom.
        const double h = i + 1 == count ? pane.height - y : height;
        layout.buttonFrames.emplace_back(pane.width - layout.columnWidth, y, layout.columnWidth, h);
        y += h + pixel;
    }
    return layout;
}

std::vector<VDTagLineSegment> vd_tagLineSegments(ui::Size bounds, const std::vector<gfx::Color>& colors) {
    std::vector<VDTagLineSegment> segments;
    if (colors.empty()) {
        return segments;
    }
    const double width = vd_roundPoint(bounds.width / static_cast<double>(colors.size()));
    double x = 0;
    for (const auto& color : colors) {
        if (color.alpha() > 0) {
            segments.push_back({ui::Rect(x, 0, width, bounds.height), color});
        }
        // Advances for clear colours too: in a strip of 100 with four colours, the second clear,
        // segments start at 0, 50 and 75.
        x += width;
    }
    return segments;
}
