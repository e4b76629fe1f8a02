// What a note cell shows for one note, decided without views: the sync-status corner, the store icon and ribbon
// images, the store name, which swipe buttons work, the store ribbon style and the tag colours; and the note
// cell's swipe rules (how far the card slides, whether a released pull opens or closes it, whether a drag may
// start) with the layout of its button column and of the tag strip's segments.
//
// Plain values and functions. Main queue only where they read notes or the notes controller.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Graphics/Color.h"
#include "UI/Geometry.h"
#include "VDNote.h"

// The corner ribbon of a note cell: 0 none, 1 downloading, 2 uploading, 3 only on the service.
enum VDNoteCellRibbonIndicator : std::uint64_t {
    VDNoteCellRibbonIndicatorNone = 0,
    VDNoteCellRibbonIndicatorDownload = 1,
    VDNoteCellRibbonIndicatorUpload = 2,
    VDNoteCellRibbonIndicatorRemote = 3,
};

// The swipe buttons of a note cell.
enum VDNoteCellSwipeButtonType : std::uint64_t {
    VDNoteCellSwipeButtonTypeDelete = 0,
    VDNoteCellSwipeButtonTypeStore = 1,
    VDNoteCellSwipeButtonTypeTags = 2,
};

// The note status (0 local, 1 remote, 2 downloading, 3 uploading) as a corner ribbon.
VDNoteCellRibbonIndicator vd_ribbonIndicatorForNoteStatus(std::int64_t status);
// The corner ribbon's image name, and its insets (top, left, bottom, right); no image for None.
std::optional<std::string> vd_ribbonIndicatorImageName(std::uint64_t indicator);
ui::EdgeInsets vd_ribbonIndicatorImageInsets(std::uint64_t indicator);

// The store-type icons: the store button's ("storeTypeAdaptive…") and the store ribbon's ("storeTypeXSRect…");
// nullopt for a type other than "local", "iCloud", "Dropbox" and "Evernote".
std::optional<std::string> vd_storeButtonImageName(const std::string& storeType);
std::optional<std::string> vd_storeRibbonImageName(const std::string& storeType);

// The colours of a note's tags for its tag strip: the tags sorted by the locale's case-insensitive order, each
// tag's colour once (an equal colour already listed is skipped).
std::vector<gfx::Color> vd_tagLineColors(const std::optional<VDTagSet>& tags,
                                         const std::function<gfx::Color(const std::string&)>& colorForTag);

// What the list knows beside the note when it fills a cell.
struct VDNoteCellContext {
    std::function<gfx::Color(const std::string&)> colorForTag;
    std::function<bool(const VDNotePtr&)> canModifyNote;
    std::function<bool(const VDNotePtr&)> canMoveOrCopyNote;
    VDNotePtr currentSwipedNote;
    std::set<VDNotePtr> selectedNotes;
    bool multipleSelectionActive = false;
    VDNotePtr noteForPresentation;
    // The user default "storeRibbonStyle": 0 none, 1 icon, 2 icon and name.
    std::int64_t storeRibbonStyleDefault = 0;
};

struct VDNoteCellConfiguration {
    bool swiped = false;
    bool checked = false;
    bool swipeEnabled = true;
    bool showsActivityIndicator = false;
    bool selected = false;
    std::optional<std::string> storeButtonImageName;
    std::string storeName;
    bool storageButtonEnabled = false;
    bool tagButtonEnabled = false;
    bool deleteButtonEnabled = false;
    std::optional<std::string> storeRibbonImageName;
    std::uint64_t storeRibbonStyle = 0;
    std::vector<gfx::Color> tagColors;
    std::uint64_t ribbonIndicator = VDNoteCellRibbonIndicatorNone;
};

VDNoteCellConfiguration vd_noteCellConfiguration(const VDNotePtr& note, const VDNoteCellContext& context);

// ---- Swiping ----------------------------------------------------------------------------------------------------

// How far the card slides open: 40 % of the cell's shorter side, rounded.
double vd_noteCellSwipeLength(ui::Size cell);
// The store button's gap between image and title: 3 % of the cell's height, rounded.
double vd_noteCellTitleImageInset(ui::Size cell);
// How far the card has been pulled from where it rests (never below 0).
double vd_swipeDistancePulled(bool swiped, double offsetX, double swipeLength);
// Whether the card is open after the finger lifts: at rest it changes state when pulled more than half the swipe
// length; a flick decides by its direction alone (positive velocity: to the left, open).
bool vd_swipedAfterRelease(bool swiped, double offsetX, double velocityX, double swipeLength);
// Whether the card's drag may start: a drag to the right starts only on an open card.
bool vd_swipePanShouldBegin(bool platformAnswer, double translationX, bool swiped);

// The button pane of a card: the grey fill and the buttons (tags, store, delete from the top), for a pane of
// `pane` size with `count` buttons at the screen `scale`.
struct VDSwipeColumnLayout {
    double columnWidth = 0;
    ui::Rect fillFrame;
    std::vector<ui::Rect> buttonFrames;
};
VDSwipeColumnLayout vd_swipeColumnLayout(ui::Size pane, double swipeLength, double scale, std::size_t count);

// The tag strip's segments: one per colour, each round(width / count) wide from x 0; a colour without alpha leaves
// its place empty (no segment), the others keep theirs. The last may run past the strip's width (the view cuts it).
struct VDTagLineSegment {
    ui::Rect frame;
    gfx::Color color;
};
std::vector<VDTagLineSegment> vd_tagLineSegments(ui::Size bounds, const std::vector<gfx::Color>& colors);
