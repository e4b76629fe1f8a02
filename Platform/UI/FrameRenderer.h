// FrameRenderer: draws the frames of one window into one render target that lives as long as the renderer, the
// picture a window host shows. Each frame lays the window out, works out which pixels can have changed since the
// frame before, and redraws only those: the places of layers that were added, removed, moved, resized, restyled or
// reordered, that animate, or that asked for display (setNeedsDisplay, or part of them with setNeedsDisplayInRect).
// Layers are drawn straight into the target; the first frame, and the first after a resize or invalidate(), draws
// everything. A layer's own drawing (contents, custom drawing) that is drawn again unchanged is kept as pixels from
// then on (within a budget of a few targets' worth), so that a scroll or a move composites it instead of drawing it
// again; a display request or a change of what it draws lets it go. A frame in which a clipping layer with an opaque
// background (a scroll view) only moved its bounds' origin by whole device pixels moves the target's pixels inside it
// instead, and draws only the part the move uncovers and what changed in it, over it or under what lies over it. The
// window host's status bar can be drawn over the top of the picture. The renderer holds the window. Main queue only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Graphics/Bitmap.h"
#include "Graphics/Context.h"
#include "UI/Window.h"

namespace ui {

class StatusBarView;
namespace detail {
struct KeptContent;
}

// A rectangle of whole pixels of a render target.
struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool isEmpty() const { return width <= 0 || height <= 0; }
    std::size_t area() const {
        return isEmpty() ? 0 : static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    }
    bool operator==(const PixelRect&) const = default;
};

// What a frame drew.
struct FrameStats {
    // The pixels that changed (drawn again or moved), as rectangles that do not overlap.
    std::vector<PixelRect> rects;
    // The pixels drawn again, and those moved with a scroll.
    std::size_t pixelsDrawn = 0;
    std::size_t pixelsMoved = 0;
    std::size_t targetPixels = 0;
    // Layers whose own drawing ran.
    std::size_t layersDrawn = 0;
    // Layers whose own drawing was composited from what an earlier frame kept.
    std::size_t layersKept = 0;
    bool fullFrame = false;
    // An animation runs: the next frame draws again.
    bool animating = false;
    double fractionDrawn() const { return targetPixels ? double(pixelsDrawn) / double(targetPixels) : 0; }
};

class FrameRenderer {
public:
    // `pixelScale`: pixels per point of the target; 0 takes the window's screen scale.
    explicit FrameRenderer(std::shared_ptr<Window> window, double pixelScale = 0);
    ~FrameRenderer();
    FrameRenderer(const FrameRenderer&) = delete;
    FrameRenderer& operator=(const FrameRenderer&) = delete;

    const std::shared_ptr<Window>& window() const { return window_; }
    double pixelScale() const { return pixelScale_; }
    void setPixelScale(double scale);

    // The status bar band over the top 20 points (off by default). It shows the time of the shared clock and
    // hides when the window's controllers prefer it hidden; nothing of the window shows through it.
    bool showsStatusBar() const { return showsStatusBar_; }
    void setShowsStatusBar(bool shows);
    StatusBarView* statusBar() const { return statusBar_.get(); }

    // Lays the window out and draws what changed since the last frame. An exception from the layout or a view's
    // drawing passes through; the next frame then draws everything into a fresh target.
    FrameStats renderFrame();
    // Makes the next frame draw everything.
    void invalidate() { fullFrameNeeded_ = true; }
    // True when a frame would draw something: a layer changed since the last frame, an animation runs, the
    // window's size or the status bar's time changed.
    bool needsFrame() const;
    // Seconds until the status bar's time next changes (none when it is not shown).
    double secondsUntilStatusBarChange() const;

    // The target: premultiplied ARGB, one 32-bit word per pixel in the machine's byte order (0xAARRGGBB), rows
    // `stride()` bytes apart. Empty before the first frame.
    int pixelWidth() const { return width_; }
    int pixelHeight() const { return height_; }
    const std::uint8_t* pixels() const;
    int stride() const;
    // A copy of the target as an image (premultiplied ARGB, for tests and PNG files).
    gfx::ImageRef snapshot() const;

private:
    struct Box {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        bool isEmpty() const { return x1 <= x0 || y1 <= y0; }
        Box intersected(const Box& o) const {
            const Box r{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
            return r.isEmpty() ? Box{} : r;
        }
        bool operator==(const Box&) const = default;
    };
    // What the last frame saw of a layer.
    struct Record {
        std::uint64_t changeSerial = 0, displaySerial = 0, inherited = 0, maskKey = 0, frame = 0;
        const Layer* parent = nullptr;
        AffineTransform toDevice;
        Rect bounds;
        Box own, subtree;
        std::vector<const Layer*> children;
        // The frame whose walk found the sublayers changed.
        std::uint64_t childrenChanged = 0;
        // What a clipping layer with an opaque background draws, its bounds' origin aside (0 for other layers).
        std::uint64_t scrollKey = 0;
        // The frame in which it was last inside a layer whose pixels a scroll moved.
        std::uint64_t scrolled = 0;
        bool animating = false;
        // The layer's own drawing kept between frames (made when first needed).
        std::unique_ptr<detail::KeptContent> kept;
    };
    // A scroll of this frame: the pixels of `area` move by (dx, dy), onto `moved` (the part of `area` whose
    // source lies in it). Layers are walked before, inside and after the scrolled one's subtree.
    struct Scroll {
        enum class Phase { Before, Inside, After } phase = Phase::Before;
        const Layer* layer = nullptr;
        int dx = 0, dy = 0;
        Box area, moved;
        // The box within `area` of what is drawn over the scrolled layer, as the last frame and this one place it.
        Box over;
        // A box of the last frame where it lies after the move, within `moved`.
        Box shifted(const Box& box) const;
    };
    // The pixels a scrolled layer shows under what is drawn over it (a translucent bar), as drawn before that was
    // blended over them: kept from one scrolled frame to the next and moved with the scroll, so that only what lies
    // over them is drawn again.
    struct Beneath {
        std::unique_ptr<gfx::Context> pixels;
        const Layer* layer = nullptr;
        Box box, area;
        // The frame that drew them last.
        std::uint64_t frame = 0;
        // This frame moves them on from the last one (else they are drawn whole).
        bool carried = false;
    };
    enum class Pass { Whole, Beneath, Over };
    class Region;
    class Culling;
    friend class Culling;

    bool ensureTarget();
    FrameStats drawFrame();
    // Forgets the target and what the last frames saw, after a frame that failed.
    void startOver();
    void forget(Record& record);
    // Compares the tree with the records of the last frame, adding the boxes of what changed to `dirty`.
    // `parentUnderProjection`: the superlayer has a transform with depth or perspective, or lies under one.
    Box visit(const Layer& model, const AffineTransform& parentToDevice, bool root, const Box& clip,
              std::uint64_t inherited, Region& dirty, bool parentUnderProjection = false);
    Box deviceBox(const AffineTransform& toDevice, const Rect& rect, const Box& clip) const;
    // Whether the layer (whose record holds the last frame) scrolled by whole pixels and nothing else changed that
    // its pixels show; if so, sets `scroll_` and adds to `dirty` what the move cannot bring.
    bool startsScroll(const Layer& model, const Record& record, const AffineTransform& toDevice, const Box& clip,
                      const Box& own, Region& dirty);
    void moveScrolledPixels();
    // Whether the pixels under what lies over the scrolled layer are kept this frame. If so, before the target's
    // pixels move, puts the last frame's back into the target for the move to carry, and adds to `beneathDirty`
    // what must be drawn into them.
    bool prepareBeneath(const Region& contentDirty, Region& beneathDirty);
    // Copies the pixels of a box within the kept ones under what lies over a scrolled layer into the target, or
    // from it; the target's pixels are those (dx, dy) before the box.
    void copyBeneath(const Box& box, bool intoTarget, int dx = 0, int dy = 0);
    std::uint64_t maskKey(const Layer* mask) const;
    // Draws the rectangles of the target: the whole tree, only what the scrolled layer shows (into the kept pixels
    // under what lies over it) or only what lies over it.
    void drawRegion(const std::vector<PixelRect>& rects, FrameStats& stats, Pass pass = Pass::Whole);
    AffineTransform rootTransform() const;
    AffineTransform statusBarTransform() const;

    std::shared_ptr<Window> window_;
    double pixelScale_ = 1;
    bool showsStatusBar_ = false;
    std::shared_ptr<StatusBarView> statusBar_;
    std::unique_ptr<gfx::Context> target_;
    int width_ = 0, height_ = 0;
    bool fullFrameNeeded_ = true;
    bool animating_ = false;
    std::uint64_t frame_ = 0;
    std::uint64_t changesDrawn_ = 0;
    Scroll scroll_;
    Beneath beneath_;
    // While the tree is walked: where the frame's scroll takes the pixels of what lies over the scrolled layer.
    Region* overMoved_ = nullptr;
    // The bytes of kept drawing held by the records, and how many they may take.
    std::size_t keptBytes_ = 0, keptBudget_ = 0;
    std::unordered_map<const Layer*, Record> records_;
};

} // namespace ui
