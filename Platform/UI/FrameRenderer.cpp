#include "UI/FrameRenderer.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "Foundation/Clock.h"
#include "UI/LayerDrawing.h"
#include "UI/StatusBar.h"

namespace ui {

namespace {

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    // 64-bit FNV-1a over the value's bytes, enough to tell inherited states apart.
    for (int i = 0; i < 8; ++i) {
        h ^= (v >> (i * 8)) & 0xFF;
        h *= 1099511628211ull;
    }
    return h;
}

std::uint64_t bitsOf(double d) {
    std::uint64_t v = 0;
    std::memcpy(&v, &d, sizeof v);
    return v;
}

// Regions with more rectangles than this are redrawn as their bounding box: a few more pixels, far fewer clip
// rectangles and texture updates.
constexpr int kMaximumRectangles = 16;

// Kept drawing may take this many times the target's bytes: the pictures of a screenful of cells and labels,
// with room for the rows a scroll brings in before the ones it took out are gone.
constexpr std::size_t kKeptTargets = 3;

} // namespace

// The pixels to draw again this frame: an exact union of boxes.
class FrameRenderer::Region {
public:
    Region() : region_(cairo_region_create()) {}
    ~Region() { cairo_region_destroy(region_); }
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;

    void add(const Box& box) {
        if (box.isEmpty()) {
            return;
        }
        const cairo_rectangle_int_t r{box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0};
        cairo_region_union_rectangle(region_, &r);
    }
    bool overlaps(const Box& box) const {
        if (box.isEmpty()) {
            return false;
        }
        const cairo_rectangle_int_t r{box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0};
        return cairo_region_contains_rectangle(region_, &r) != CAIRO_REGION_OVERLAP_OUT;
    }
    void simplify() {
        if (cairo_region_num_rectangles(region_) > kMaximumRectangles) {
            cairo_rectangle_int_t extents;
            cairo_region_get_extents(region_, &extents);
            cairo_region_destroy(region_);
            region_ = cairo_region_create_rectangle(&extents);
        }
    }
    std::vector<PixelRect> rects() const {
        std::vector<PixelRect> out;
        const int n = cairo_region_num_rectangles(region_);
        for (int i = 0; i < n; ++i) {
            cairo_rectangle_int_t r;
            cairo_region_get_rectangle(region_, i, &r);
            out.push_back({r.x, r.y, r.width, r.height});
        }
        return out;
    }

private:
    cairo_region_t* region_;
};

// Tells the drawing pass which layers lie outside the region, from the boxes the walk recorded, and keeps the
// layers' drawing in their records.
class FrameRenderer::Culling : public detail::DrawCulling, public detail::ContentKeeper {
public:
    Culling(FrameRenderer& renderer, const Region& region) : renderer_(renderer), region_(region) {}
    bool skipsSubtree(const Layer& layer) const override {
        auto it = renderer_.records_.find(&layer);
        return it != renderer_.records_.end() && !region_.overlaps(it->second.subtree);
    }
    bool skipsOwnDrawing(const Layer& layer) const override {
        auto it = renderer_.records_.find(&layer);
        return it != renderer_.records_.end() && !region_.overlaps(it->second.own);
    }
    detail::KeptContent* keptContent(const Layer& layer) override {
        auto it = renderer_.records_.find(&layer);
        if (it == renderer_.records_.end()) {
            return nullptr;
        }
        auto& kept = it->second.kept;
        if (!kept) {
            kept = std::make_unique<detail::KeptContent>();
        }
        return kept.get();
    }
    bool reserve(std::size_t bytes) override {
        if (renderer_.keptBytes_ + bytes > renderer_.keptBudget_) {
            return false;
        }
        renderer_.keptBytes_ += bytes;
        return true;
    }
    void release(std::size_t bytes) override { renderer_.keptBytes_ -= std::min(bytes, renderer_.keptBytes_); }

    // The last layer in drawing order, in the subtree of `model`, whose opaque background covers every pixel of
    // `extents` (within `clip`, the whole pixels that the clipping layers above it leave), as this frame's
    // walk placed it; null when none does. Subtrees whose pixels do not reach over all of `extents` are passed
    // over, and so are those drawn through a group opacity, a mask, an animation or a transform with depth.
    const Layer* opaqueBase(const Layer& model, bool root, const Box& extents, const Box& clip) const {
        auto it = renderer_.records_.find(&model);
        if (it == renderer_.records_.end()) {
            return nullptr;
        }
        const Record& record = it->second;
        auto covers = [&](const Box& b) {
            return b.x0 <= extents.x0 && b.y0 <= extents.y0 && b.x1 >= extents.x1 && b.y1 >= extents.y1;
        };
        if (model.isHidden() || model.opacity() < 1 || model.mask() || record.animating ||
            (!root && !model.transform().isAffine()) || !covers(record.subtree)) {
            return nullptr;
        }
        const AffineTransform& m = record.toDevice;
        const bool axisAligned = m.b == 0 && m.c == 0 && m.a > 0 && m.d > 0;
        // The whole pixels inside the bounds (an edge off the pixel grid leaves its pixels partly uncovered).
        auto inside = [&] {
            const Rect r = m.apply(model.bounds());
            const Box b{static_cast<int>(std::max(-1e9, std::ceil(r.minX() - 1e-6))),
                        static_cast<int>(std::max(-1e9, std::ceil(r.minY() - 1e-6))),
                        static_cast<int>(std::min(1e9, std::floor(r.maxX() + 1e-6))),
                        static_cast<int>(std::min(1e9, std::floor(r.maxY() + 1e-6)))};
            return Box{std::max(b.x0, clip.x0), std::max(b.y0, clip.y0), std::min(b.x1, clip.x1),
                       std::min(b.y1, clip.y1)};
        };
        // Clipping to rounded or turned bounds leaves no whole box to search within.
        if (!model.masksToBounds() || (axisAligned && model.cornerRadius() <= 0)) {
            const Box childClip = model.masksToBounds() ? inside() : clip;
            const auto& subs = model.sublayers();
            for (auto sub = subs.rbegin(); sub != subs.rend(); ++sub) {
                if (const Layer* base = opaqueBase(**sub, false, extents, childClip)) {
                    return base;
                }
            }
        }
        const auto& background = model.backgroundColor();
        if (background && background->alpha() >= 1 && model.cornerRadius() <= 0 && axisAligned && covers(inside())) {
            return &model;
        }
        return nullptr;
    }

private:
    FrameRenderer& renderer_;
    const Region& region_;
};

FrameRenderer::FrameRenderer(std::shared_ptr<Window> window, double pixelScale)
    : window_(std::move(window)), statusBar_(std::make_shared<StatusBarView>()) {
    setPixelScale(pixelScale);
}

FrameRenderer::~FrameRenderer() = default;

void FrameRenderer::forget(Record& record) {
    if (record.kept) {
        keptBytes_ -= std::min(record.kept->bytes, keptBytes_);
        detail::recycleKeptPixels(std::move(record.kept->pixels));
        record.kept.reset();
    }
}

void FrameRenderer::setPixelScale(double scale) {
    if (scale <= 0) {
        scale = window_->screen() ? window_->screen()->scale() : 1.0;
    }
    if (scale != pixelScale_) {
        pixelScale_ = scale;
        fullFrameNeeded_ = true;
    }
}

void FrameRenderer::setShowsStatusBar(bool shows) {
    if (shows != showsStatusBar_) {
        showsStatusBar_ = shows;
        fullFrameNeeded_ = true;
    }
}

const std::uint8_t* FrameRenderer::pixels() const {
    return target_ ? cairo_image_surface_get_data(target_->cairoSurface()) : nullptr;
}

int FrameRenderer::stride() const {
    return target_ ? cairo_image_surface_get_stride(target_->cairoSurface()) : 0;
}

gfx::ImageRef FrameRenderer::snapshot() const {
    if (!target_) {
        return nullptr;
    }
    return gfx::imageFromCairoSurface(target_->cairoSurface(), 32,
                                      gfx::kAlphaPremultipliedFirst | gfx::kBitmapByteOrder32Little,
                                      gfx::ColorSpace::createDeviceRGB());
}

AffineTransform FrameRenderer::rootTransform() const {
    const Rect b = window_->bounds();
    return AffineTransform{pixelScale_, 0, 0, pixelScale_, -b.x() * pixelScale_, -b.y() * pixelScale_};
}

AffineTransform FrameRenderer::statusBarTransform() const {
    return AffineTransform{pixelScale_, 0, 0, pixelScale_, 0, 0};
}

bool FrameRenderer::ensureTarget() {
    const Size size = window_->bounds().size;
    const int w = static_cast<int>(std::ceil(size.width * pixelScale_ - 1e-6));
    const int h = static_cast<int>(std::ceil(size.height * pixelScale_ - 1e-6));
    if (w <= 0 || h <= 0) {
        return false;
    }
    if (!target_ || w != width_ || h != height_) {
        target_ = gfx::Context::createBitmap(static_cast<std::size_t>(w), static_cast<std::size_t>(h), 32,
                                             gfx::kAlphaPremultipliedFirst | gfx::kBitmapByteOrder32Little,
                                             gfx::ColorSpace::createDeviceRGB());
        if (!target_) {
            width_ = height_ = 0;
            return false;
        }
        width_ = w;
        height_ = h;
        keptBudget_ = kKeptTargets * static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
        fullFrameNeeded_ = true;
    }
    return true;
}

bool FrameRenderer::needsFrame() const {
    const Size size = window_->bounds().size;
    const int w = static_cast<int>(std::ceil(size.width * pixelScale_ - 1e-6));
    const int h = static_cast<int>(std::ceil(size.height * pixelScale_ - 1e-6));
    if (w <= 0 || h <= 0) {
        return false; // nothing to draw into
    }
    if (fullFrameNeeded_ || animating_ || !target_ || w != width_ || h != height_ ||
        Layer::displayChangeCount() != changesDrawn_) {
        return true;
    }
    return showsStatusBar_ &&
           StatusBarView::timeTextForDate(fnd::Clock::shared().currentDate()) != statusBar_->timeText();
}

double FrameRenderer::secondsUntilStatusBarChange() const {
    return showsStatusBar_ ? StatusBarView::secondsUntilNextMinute(fnd::Clock::shared().currentDate())
                           : std::numeric_limits<double>::infinity();
}

FrameRenderer::Box FrameRenderer::deviceBox(const AffineTransform& toDevice, const Rect& rect, const Box& clip) const {
    if (rect.isEmpty()) {
        return {};
    }
    const Rect r = toDevice.apply(rect);
    // Whole pixels that the rectangle touches, antialiased edges included.
    auto lo = [](double v) { return static_cast<int>(std::max(-1e9, std::floor(v + 1e-6))); };
    auto hi = [](double v) { return static_cast<int>(std::min(1e9, std::ceil(v - 1e-6))); };
    Box b{lo(r.minX()), lo(r.minY()), hi(r.maxX()), hi(r.maxY())};
    b.x0 = std::max(b.x0, clip.x0), b.y0 = std::max(b.y0, clip.y0);
    b.x1 = std::min(b.x1, clip.x1), b.y1 = std::min(b.y1, clip.y1);
    return b.isEmpty() ? Box{} : b;
}

std::uint64_t FrameRenderer::maskKey(const Layer* mask) const {
    if (!mask) {
        return 0;
    }
    std::uint64_t h = 1469598103934665603ull;
    h = mix(h, mask->changeSerial());
    h = mix(h, mask->displaySerial());
    // An animating mask changes every frame.
    h = mix(h, mask->hasRunningAnimations() ? frame_ : 0);
    h = mix(h, maskKey(mask->mask().get()));
    for (const auto& sub : mask->sublayers()) {
        h = mix(h, maskKey(sub.get()));
    }
    return h;
}

FrameRenderer::Box FrameRenderer::visit(const Layer& model, const AffineTransform& parentToDevice, bool root,
                                        const Box& clip, std::uint64_t inherited, Region& dirty) {
    if (model.isHidden() || clip.isEmpty()) {
        return {};
    }
    const bool animating = model.hasRunningAnimations();
    LayerRef shownRef = animating ? model.presentationLayer() : nullptr;
    const Layer& L = shownRef ? *shownRef : model;
    if (L.opacity() <= 0) {
        return {};
    }
    animating_ = animating_ || animating;
    const AffineTransform toDevice = root ? parentToDevice : L.transformToSuperlayer().concat(parentToDevice);
    // Under a perspective transform the affine box does not bound the drawing: the layer may touch all it is
    // clipped to.
    const Box own =
        detail::isUnderProjectiveTransform(model) ? clip : deviceBox(toDevice, detail::ownDrawingExtent(L), clip);
    const std::uint64_t mk = maskKey(model.mask().get());

    auto [it, added] = records_.try_emplace(&model);
    Record& record = it->second;
    if (added) {
        dirty.add(own);
    } else if (animating || record.animating || record.parent != model.superlayer() ||
               record.changeSerial != model.changeSerial() || !(record.toDevice == toDevice) ||
               !(record.bounds == L.bounds()) || record.inherited != inherited || record.maskKey != mk ||
               !(record.own == own)) {
        dirty.add(record.own);
        dirty.add(own);
    } else if (record.displaySerial != model.displaySerial()) {
        dirty.add(deviceBox(toDevice, model.needsDisplayRectSince(record.displaySerial), own));
    }

    // Sublayers that stay but changed their order: where two of them swapped places in the order and overlap,
    // the one on top changed.
    const auto& subs = model.sublayers();
    bool sameChildren = !added && record.children.size() == subs.size();
    for (std::size_t i = 0; sameChildren && i < subs.size(); ++i) {
        sameChildren = record.children[i] == subs[i].get();
    }
    std::unordered_map<const Layer*, std::size_t> oldIndex;
    if (!added && !sameChildren) {
        for (std::size_t i = 0; i < record.children.size(); ++i) {
            oldIndex[record.children[i]] = i;
        }
        record.children.clear();
        for (const auto& sub : subs) {
            record.children.push_back(sub.get());
        }
    } else if (added) {
        for (const auto& sub : subs) {
            record.children.push_back(sub.get());
        }
    }

    record.changeSerial = model.changeSerial();
    record.displaySerial = model.displaySerial();
    record.inherited = inherited;
    record.parent = model.superlayer();
    record.maskKey = mk;
    record.toDevice = toDevice;
    record.bounds = L.bounds();
    record.own = own;
    record.animating = animating;
    record.frame = frame_;

    // What the sublayers inherit: a group opacity and a mask change pixels of theirs outside this layer's own box.
    std::uint64_t childInherited = inherited;
    if (L.opacity() < 1) {
        childInherited = mix(childInherited, bitsOf(L.opacity()));
    }
    if (mk) {
        childInherited = mix(childInherited, mk);
    }
    Box childClip = clip;
    if (L.masksToBounds()) {
        const Box b = deviceBox(toDevice, L.bounds(), clip);
        childClip = b;
    }
    Box subtree = own;
    // The boxes of the sublayers that were there before, in their new order, with their old places.
    std::vector<std::pair<std::size_t, Box>> stayed;
    for (const auto& sub : subs) {
        const Box box = visit(*sub, toDevice, false, childClip, childInherited, dirty);
        if (!box.isEmpty()) {
            subtree = subtree.isEmpty() ? box
                                        : Box{std::min(subtree.x0, box.x0), std::min(subtree.y0, box.y0),
                                              std::max(subtree.x1, box.x1), std::max(subtree.y1, box.y1)};
        }
        if (!oldIndex.empty()) {
            auto old = oldIndex.find(sub.get());
            if (old != oldIndex.end()) {
                stayed.emplace_back(old->second, box);
            }
        }
    }
    for (std::size_t i = 0; i < stayed.size(); ++i) {
        for (std::size_t j = i + 1; j < stayed.size(); ++j) {
            if (stayed[i].first > stayed[j].first) {
                const Box& a = stayed[i].second;
                const Box& b = stayed[j].second;
                dirty.add(Box{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)});
            }
        }
    }
    // Elements of the table stay where they are while others are added.
    record.subtree = subtree;
    return subtree;
}

void FrameRenderer::drawRegion(const std::vector<PixelRect>& rects, FrameStats& stats) {
    // The caller has the region; the clip is made from its rectangles.
    cairo_t* cr = target_->cairo();
    Region region;
    for (const PixelRect& r : rects) {
        region.add(Box{r.x, r.y, r.x + r.width, r.y + r.height});
    }
    Box extents{width_, height_, 0, 0};
    for (const PixelRect& r : rects) {
        extents = Box{std::min(extents.x0, r.x), std::min(extents.y0, r.y), std::max(extents.x1, r.x + r.width),
                      std::max(extents.y1, r.y + r.height)};
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        cairo_save(cr);
        cairo_identity_matrix(cr);
        cairo_new_path(cr);
        for (const PixelRect& r : rects) {
            cairo_rectangle(cr, r.x, r.y, r.width, r.height);
        }
        cairo_clip(cr);
        Culling culling(*this, region);
        detail::DrawPass pass;
        pass.culling = &culling;
        pass.keeper = &culling;
        // Drawing again because a kept drawing counted on was not used after all: the backgrounds are filled whole.
        pass.leavesCoveredBackground = attempt == 0;
        // Under a layer whose opaque background covers the whole region nothing shows, the cleared target
        // included: a full-screen scroll view over its controller's view paints the screen once, not three times.
        pass.opaqueBase = culling.opaqueBase(*window_->layer(), true, extents, Box{0, 0, width_, height_});
        if (!pass.opaqueBase) {
            cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
            cairo_paint(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        }
        const AffineTransform root = rootTransform();
        cairo_matrix_t m{root.a, root.b, root.c, root.d, root.tx, root.ty};
        cairo_set_matrix(cr, &m);
        detail::drawLayerTree(*target_, *window_->layer(), pass);
        if (showsStatusBar_ && !statusBar_->prefersHidden()) {
            pass.opaqueBase = nullptr; // the band goes over the window's picture
            const AffineTransform bar = statusBarTransform();
            cairo_matrix_t mb{bar.a, bar.b, bar.c, bar.d, bar.tx, bar.ty};
            cairo_set_matrix(cr, &mb);
            detail::drawLayerTree(*target_, *statusBar_->layer(), pass);
        }
        cairo_restore(cr);
        stats.layersDrawn += pass.layersDrawn;
        stats.layersKept += pass.layersKept;
        // A layer found drawing with compositing modes now has a surface of its own: the region is drawn again.
        if (!pass.mustDrawAgain) {
            break;
        }
    }
    cairo_surface_flush(target_->cairoSurface());
}

FrameStats FrameRenderer::renderFrame() {
    FrameStats stats;
    window_->layoutIfNeeded();
    if (showsStatusBar_) {
        statusBar_->updateFromWindow(*window_, pixelScale_);
        statusBar_->layoutIfNeeded();
    }
    if (!ensureTarget()) {
        return stats;
    }
    ++frame_;
    animating_ = false;
    const Box whole{0, 0, width_, height_};
    Region dirty;
    visit(*window_->layer(), rootTransform(), true, whole, 0, dirty);
    if (showsStatusBar_ && !statusBar_->prefersHidden()) {
        visit(*statusBar_->layer(), statusBarTransform(), true, whole, 0, dirty);
    }
    // Layers gone since the last frame leave their old place to be drawn again.
    for (auto it = records_.begin(); it != records_.end();) {
        if (it->second.frame != frame_) {
            dirty.add(it->second.own);
            forget(it->second);
            it = records_.erase(it);
        } else {
            ++it;
        }
    }
    if (fullFrameNeeded_) {
        dirty.add(whole);
        stats.fullFrame = true;
        fullFrameNeeded_ = false;
    }
    dirty.simplify();
    // Changes made while drawing (a drawRect that changes the tree) make the next frame.
    changesDrawn_ = Layer::displayChangeCount();
    Layer::acknowledgeDisplayChanges();
    stats.rects = dirty.rects();
    stats.targetPixels = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
    for (const PixelRect& r : stats.rects) {
        stats.pixelsDrawn += r.area();
    }
    stats.animating = animating_;
    if (!stats.rects.empty()) {
        drawRegion(stats.rects, stats);
    }
    return stats;
}

} // namespace ui
