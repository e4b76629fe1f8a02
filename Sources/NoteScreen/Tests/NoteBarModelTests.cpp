// The note screen's chrome as values: the bar of each state, when installed items are kept, the canvas insets and
// the keyboard's overlap; the page checks made before a canvas is prepared; the unsaved-page files.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "Foundation/Sandbox.h"
#include <fstream>

#include "Graphics/ImageIO.h"
#include "VDCanvas.h"
#include "VDNoteBarModel.h"
#include "VDNoteImageCheck.h"
#include "VDUnsavedNoteWriter.h"

namespace {

using K = VDNoteBarItemKind;

// Reduces one side of a bar to its kinds in bar order, so a single vector comparison checks both
// which items are there and where they stand.
std::vector<K> kinds(const std::vector<VDNoteBarItem>& items) {
    std::vector<K> result;
    for (const auto& item : items) {
        result.push_back(item.kind);
    }
    return result;
}

// Flags in the same order as kinds(): flag i belongs to kind i.
std::vector<bool> enabled(const std::vector<VDNoteBarItem>& items) {
    std::vector<bool> result;
    for (const auto& item : items) {
        result.push_back(item.enabled);
    }
    return result;
}

// One expected bar. Each enabled list runs parallel to its kind list and needs the same length,
// because whole vectors are compared: a new item in left needs a flag in leftEnabled too.
struct BarCase {
    const char* name;
    VDNoteBarState state;
    std::vector<K> left, right;
    std::vector<bool> leftEnabled, rightEnabled;
    bool backHidden;
};

// Sets the mode and leaves every other field at its default. The cases lean on those defaults: a
// plain state has to count as a modifiable page on a tablet, or the read-only and phone cases
// would not differ from it.
VDNoteBarState state(std::int64_t mode) {
    VDNoteBarState s;
    s.mode = mode;
    return s;
}

TEST(NoteBarModel, EachStateCarriesItsItems) {
    auto drawing = state(1);
    drawing.canUndo = true;
    // Copied from drawing, so canUndo is still true. Undo expected as disabled here therefore
    // comes from the lifted selection and not from an empty undo history.
    auto lifted = drawing;
    lifted.selectionMode = 1;
    auto loadingEdit = state(1);
    loadingEdit.indicatorVisible = true;
    auto loadingView = state(0);
    loadingView.indicatorVisible = true;
    auto readOnly = state(0);
    readOnly.modifiable = false;
    auto unreadable = state(0);
    unreadable.pageUnreadable = true;
    // Differs from tabletTyping only in the tablet flag. On the phone, typing swaps the right side
    // for ResignDone and hides the back button; on the tablet the view bar stays as it was.
    auto phoneTyping = state(0);
    phoneTyping.tablet = false;
    phoneTyping.annotationEditing = true;
    auto tabletTyping = state(0);
    tabletTyping.annotationEditing = true;
    // The same mode as the plain template case. The picker mode alone adds FixedSpace and Reset
    // behind Adjust, while the right side does not change.
    auto settings = state(2);
    settings.stylePickerMode = 1;
    const BarCase cases[] = {
        {"view", state(0), {}, {K::Template, K::Edit}, {}, {true, true}, false},
        {"view while loading", loadingView, {}, {K::Template, K::Edit}, {}, {false, false}, false},
        {"view read-only", readOnly, {}, {K::Template, K::Edit}, {}, {true, false}, false},
        {"view of an unreadable page", unreadable, {}, {K::Template, K::Edit}, {}, {false, false}, false},
        {"phone typing", phoneTyping, {}, {K::ResignDone}, {}, {true}, true},
        {"tablet typing keeps mode 0", tabletTyping, {}, {K::Template, K::Edit}, {}, {true, true}, false},
        {"drawing",
         drawing,
         {K::Undo, K::Redo, K::ReplacePicture, K::ErasePage},
         {K::EditionDone},
         {true, false, true, true},
         {true},
         true},
        {"lifted selection",
         lifted,
         {K::Undo, K::Redo, K::ReplacePicture, K::ErasePage},
         {},
         {false, false, false, false},
         {},
         true},
        {"editing while loading",
         loadingEdit,
         {K::Undo, K::Redo, K::ReplacePicture, K::ErasePage},
         {K::EditionDone},
         {false, false, false, true},
         {false},
         true},
        {"template", state(2), {K::Adjust}, {K::StylingDone, K::Share}, {true}, {true, true}, true},
        {"template settings",
         settings,
         {K::Adjust, K::FixedSpace, K::Reset},
         {K::StylingDone, K::Share},
         {true, true, true},
         {true, true},
         true},
    };
    // The checks in the loop do not stop the test, so one run reports each state that differs,
    // with its name from the trace.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bar = vd_noteBarForState(c.state);
        EXPECT_EQ(kinds(bar.left), c.left);
        EXPECT_EQ(kinds(bar.right), c.right);
        EXPECT_EQ(enabled(bar.left), c.leftEnabled);
        EXPECT_EQ(enabled(bar.right), c.rightEnabled);
        EXPECT_EQ(bar.backButtonHidden, c.backHidden);
    }
    // The read-only edit item shows its own picture; the adjust button is selected while the settings show.
    EXPECT_EQ(vd_noteBarForState(readOnly).right[1].image, "barItemEditReadOnly");
    EXPECT_EQ(vd_noteBarForState(state(0)).right[1].accessibilityIdentifier, "axEditDrawing");
    EXPECT_TRUE(vd_noteBarForState(settings).left[0].selected);
    EXPECT_FALSE(vd_noteBarForState(state(2)).left[0].selected);
}

// Equal kinds in equal order keep the installed items. A swap counts as a change although the set
// is the same, and so does going to or from an empty side. Kinds alone are passed, so a changed
// enabled flag cannot ask for a reload here.
TEST(NoteBarModel, InstalledItemsAreKeptUnlessAnActionMoves) {
    EXPECT_FALSE(vd_noteBarItemsNeedReload({K::Undo, K::Redo}, {K::Undo, K::Redo}));
    EXPECT_TRUE(vd_noteBarItemsNeedReload({K::Undo, K::Redo}, {K::Redo, K::Undo}));
    EXPECT_TRUE(vd_noteBarItemsNeedReload({K::EditionDone}, {}));
    EXPECT_TRUE(vd_noteBarItemsNeedReload({}, {K::Template, K::Edit}));
}

// Insets are listed as top, left, bottom, right. The top is the layout guide's 64 unless full
// screen clears it; the bottom is what a panel covers, either estimated ahead of a transition or
// measured from the panel's top edge.
TEST(NoteBarModel, CanvasInsetsFollowTheBarAndTheBottomPanels) {
    VDNoteInsetsInput base;
    base.topLayoutGuide = 64;
    base.viewHeight = 1024;
    base.annotationHeight = 120;
    struct Case {
        const char* name;
        VDNoteInsetsInput input;
        ui::EdgeInsets expected;
    };
    // Estimates take no panel position. Transition 1 uses the annotation height, 120; transition 3
    // gives 100, which matches no field of base; transition 2 gives 0.
    auto estimate = [&](int transition, bool fullscreen) {
        auto in = base;
        in.estimated = true;
        in.transition = transition;
        in.fullscreen = fullscreen;
        return in;
    };
    // Without the estimated flag the bottom comes from the panel's top edge: 1024 - 880 = 144. The
    // annotation height of 120 is still set, so the result shows which of the two was used.
    auto measuredDetails = base;
    measuredDetails.noteDetailsVisible = true;
    measuredDetails.noteDetailsTop = 880;
    // Measured the same way, 1024 - 900 = 124, where the estimate for this panel is 100.
    auto measuredPicker = base;
    measuredPicker.stylePickerVisible = true;
    measuredPicker.stylePickerTop = 900;
    // Keeps the top edge of 880 from the copy but marks the panel as not visible, so a stale
    // position must not add to the bottom.
    auto fullscreenMeasured = measuredDetails;
    fullscreenMeasured.fullscreen = true;
    fullscreenMeasured.noteDetailsVisible = false;
    const Case cases[] = {
        {"details estimated", estimate(1, false), {64, 0, 120, 0}},
        {"tools add nothing", estimate(2, false), {64, 0, 0, 0}},
        {"picker estimated", estimate(3, false), {64, 0, 100, 0}},
        {"full screen estimates", estimate(3, true), {0, 0, 0, 0}},
        {"details measured", measuredDetails, {64, 0, 144, 0}},
        {"picker measured", measuredPicker, {64, 0, 124, 0}},
        {"full screen measured", fullscreenMeasured, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vd_noteCanvasInsets(c.input), c.expected);
    }
}

// Only the part of the keyboard inside the view counts. In the last case the view ends at 900 and
// the keyboard starts at 760, so 140 of its 264 points overlap.
TEST(NoteBarModel, KeyboardOverlapIsTheCoveredHeight) {
    const ui::Rect view(0, 0, 768, 1024);
    EXPECT_EQ(vd_keyboardOverlap(view, ui::Rect(0, 760, 768, 264)), 264);
    EXPECT_EQ(vd_keyboardOverlap(view, ui::Rect(0, 1024, 768, 55)), 0); // a hardware keyboard's bar below the view
    EXPECT_EQ(vd_keyboardOverlap(ui::Rect(0, 0, 768, 900), ui::Rect(0, 760, 768, 264)), 140);
}

// Encodes an empty canvas as a real PNG in memory. The destination gets the address of the local
// buffer, which is returned only after finalize(). A failed encoding marks the test as failed but
// still returns whatever was written.
fnd::Data pngOfSize(std::size_t width, std::size_t height) {
    fnd::Data data;
    auto destination = gfx::ImageDestination::createWithData(&data, gfx::kUTTypePNG, 1);
    destination->addImage(VDCanvas::emptyCanvasImageWithSize({double(width), double(height)}), {});
    EXPECT_TRUE(destination->finalize());
    return data;
}

TEST(NoteImageCheck, UnreadablePagesAreNamedWithTheirCause) {
    const auto good = pngOfSize(40, 60);
    // Half of the file still begins with the PNG signature, so it has to get past the format check
    // and be reported as Damaged, not as NotPNG.
    auto truncated = good;
    truncated.resize(good.size() / 2);
    fnd::Data jpegLike{0xFF, 0xD8, 0xFF, 0xE0, 0, 0};
    struct Case {
        const char* name;
        fnd::Data data;
        double limit;
        VDNoteImageProblem problem;
    };
    const Case cases[] = {
        {"page", good, 16384, VDNoteImageProblem::None},
        {"empty", {}, 16384, VDNoteImageProblem::Empty},
        {"text", fnd::Data{'h', 'e', 'l', 'l', 'o'}, 16384, VDNoteImageProblem::NotPNG},
        {"jpeg", jpegLike, 16384, VDNoteImageProblem::NotPNG},
        {"cut off", truncated, 16384, VDNoteImageProblem::Damaged},
        {"too tall", good, 50, VDNoteImageProblem::TooLarge},
    };
    // The image and the text exclude each other: a good page has an image and no text, a bad one
    // has a text and no image. With the limit at 50 the page of 40 x 60 fails on its height alone,
    // so one side over the limit is enough.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto check = vd_checkNoteImageData(c.data, c.limit);
        EXPECT_EQ(check.problem, c.problem);
        EXPECT_EQ(check.image != nullptr, c.problem == VDNoteImageProblem::None);
        EXPECT_EQ(vd_noteImageProblemText(check).empty(), c.problem == VDNoteImageProblem::None);
    }
    // A page refused for its size still reports its dimensions, even though no image is handed
    // out.
    const auto tooTall = vd_checkNoteImageData(good, 50);
    EXPECT_EQ(tooTall.width, 40u);
    EXPECT_EQ(tooTall.height, 60u);
}

TEST(UnsavedNoteWriter, WritesBothFilesWithoutOverwritingAnEarlierPair) {
    // The process id keeps test runs going on at the same time out of each other's folder. The
    // folder is cleared first because an id can come round again.
    const auto root = std::filesystem::temp_directory_path() / ("unsaved-note-writer-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    // Has to come before the first write, which resolves its folder under this root.
    fnd::Sandbox::setRoot(root);
    // Different lengths, so the sizes 3 and 2 checked below show which data went into which file.
    const fnd::Data png{1, 2, 3}, jpeg{4, 5};
    const auto first = vd_writeUnsavedNote("20261215/A1", png, jpeg);
    const auto second = vd_writeUnsavedNote("20261215/A1", png, jpeg);
    // Stops the test here if either write failed, since both results are dereferenced below.
    ASSERT_TRUE(first && second);
    // The slash in the page's name must not turn into a subfolder: the file lies directly in the
    // folder.
    EXPECT_EQ(first->image.parent_path(), root / "Library" / "Application Support" / "Unsaved Notes");
    EXPECT_NE(first->image, second->image);
    EXPECT_EQ(first->image.filename().string().find('/'), std::string::npos);
    EXPECT_EQ(std::filesystem::file_size(first->image), 3u);
    EXPECT_EQ(std::filesystem::file_size(second->thumbnail), 2u);
    // A folder that cannot be written: no file is reported and none is left half.
    std::filesystem::remove_all(root / "Library" / "Application Support" / "Unsaved Notes");
    // The parent has to exist so that a plain file can take the folder's name. That makes creating
    // the folder fail for any user, which removing write permission would not do for root.
    std::filesystem::create_directories(root / "Library" / "Application Support");
    { std::ofstream blocker(root / "Library" / "Application Support" / "Unsaved Notes"); }
    fnd::Error error;
    EXPECT_FALSE(vd_writeUnsavedNote("A2", png, jpeg, &error));
    EXPECT_FALSE(error.domain.empty());
    // The sandbox root outlives this test, so it is changed before the folder it points to is
    // deleted.
    fnd::Sandbox::setRoot({});
    std::filesystem::remove_all(root);
}

} // namespace
