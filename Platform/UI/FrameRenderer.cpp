#include "UI/FrameRenderer.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <typeinfo>
#include <unordered_map>
#include <utility>

#include "Foundation/Clock.h"
#include "UI/LayerDrawing.h"
#include "UI/StatusBar.h"

namespace ui {

namespace {

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    // The value folded in a word at a time and its bits spread (a multiply and shifts as in splitmix64): enough to
    // tell inherited states apart, and cheap enough for every layer of every frame.
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
    return h ^ (h >> 31);
}

std::uint64_t bitsOf(double d) {
    std::uint64_t v = 0;
    std::memcpy(&v, &d, sizeof v);
    return v;
}

// Regions with more rectangles than this are redrawn as their bounding box: a few more pixels, far fewer clip
// rectangles and texture updates.
constexpr int kMaximumRectangles = 16;

using detail::hasShadow;

// What a layer that a scroll can move the pixels of shows, its bounds' origin aside: one clipping to square
// bounds, filled with an opaque background, with no border, shadow, contents, mask, group opacity or depth, and
// no drawing of a layer class of its own. 0 for any other layer.
std::uint64_t scrollKeyOf(const Layer& L) {
    const auto& background = L.backgroundColor();
    if (!L.masksToBounds() || !background || background->alpha() < 1 || typeid(L) != typeid(Layer) ||
        L.cornerRadius() > 0 || L.borderWidth() > 0 || hasShadow(L) || L.opacity() < 1 || L.mask() || L.contents() ||
        !L.transform().isAffine()) {
        return 0;
    }
    double c[4] = {0, 0, 0, 0};
    if (!background->getRed(&c[0], &c[1], &c[2], &c[3])) {
        return 0;
    }
    std::uint64_t h = 1469598103934665603ull;
    for (double v : c) {
        h = mix(h, bitsOf(v));
    }
    h = mix(h, bitsOf(L.bounds().width()));
    h = mix(h, bitsOf(L.bounds().height()));
    return h | 1;
}

// Kept drawing may take this many times the target's bytes: the pictures of a screenful of cells and labels,
// with room for the rows a scroll brings in before the ones it took out are gone.
constexpr std::size_t kKeptTargets = 3;

// Moves the pixels of the rectangle that lands on (x0, y0)-(x1, y1) by (dx, dy) within one bitmap of 32-bit pixels.
void movePixels(unsigned char* data, std::ptrdiff_t stride, int x0, int y0, int x1, int y1, int dx, int dy) {
    if (x1 <= x0 || y1 <= y0) {
        return;
    }
    const std::size_t bytes = static_cast<std::size_t>(x1 - x0) * 4;
    auto row = [&](int y) {
        std::memmove(data + y * stride + x0 * 4, data + (y - dy) * stride + (x0 - dx) * 4, bytes);
    };
    // Rows are moved in the order that reads each before it is written over.
    if (dy > 0) {
        for (int y = y1 - 1; y >= y0; --y) {
            row(y);
        }
    } else {
        for (int y = y0; y < y1; ++y) {
            row(y);
        }
    }
}

// Copies a rectangle of 32-bit pixels, `width` by `height`, between two bitmaps.
void copyPixels(const unsigned char* from, std::ptrdiff_t fromStride, unsigned char* to, std::ptrdiff_t toStride,
                int width, int height) {
    for (int y = 0; y < height; ++y) {
        std::memcpy(to + y * toStride, from + y * fromStride, static_cast<std::size_t>(width) * 4);
    }
}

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
        if (mirror) {
            mirror->add(box);
        }
    }
    // Another region that each box added is added to as well (none: null).
    Region* mirror = nullptr;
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
    // Content a scroll moves is drawn where the move uncovers it, a strip at a time, and then moves with the
    // pixels: keeping its drawing costs more than drawing it in the few frames it is drawn again.
    bool keepsDrawingOf(const Layer& layer) const override {
        auto it = renderer_.records_.find(&layer);
        return it == renderer_.records_.end() || it->second.scrolled != renderer_.frame_;
    }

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
                                        const Box& clip, std::uint64_t inherited, Region& dirty,
                                        bool parentUnderProjection) {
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
    // A sublayer is under a projection when its superlayer is or its own transform has depth (told as the walk goes
    // down rather than by a walk up from every layer).
    const bool underProjection =
        root ? detail::isUnderProjectiveTransform(model) : parentUnderProjection || !model.transform().isAffine();
    const Box own = underProjection ? clip : deviceBox(toDevice, detail::ownDrawingExtent(L), clip);
    const std::uint64_t mk = maskKey(model.mask().get());

    auto [it, added] = records_.try_emplace(&model);
    Record& record = it->second;
    bool scrolls = false;
    // What lies over the scrolled layer's moved pixels, drawn now or by the last frame.
    auto liesOver = [&](const Box& box) {
        const Box b = box.intersected(scroll_.area);
        if (scroll_.phase == Scroll::Phase::After && !b.isEmpty()) {
            Box& o = scroll_.over;
            o = o.isEmpty()
                    ? b
                    : Box{std::min(o.x0, b.x0), std::min(o.y0, b.y0), std::max(o.x1, b.x1), std::max(o.y1, b.y1)};
        }
    };
    if (added) {
        dirty.add(own);
        liesOver(own);
    } else {
        const bool same = !animating && !record.animating && record.parent == model.superlayer() &&
                          record.changeSerial == model.changeSerial() && record.bounds == L.bounds() &&
                          record.inherited == inherited && record.maskKey == mk;
        auto displayRequested = [&] {
            if (record.displaySerial != model.displaySerial()) {
                dirty.add(deviceBox(toDevice, model.needsDisplayRectSince(record.displaySerial), own));
            }
        };
        if (scroll_.phase == Scroll::Phase::Inside) {
            record.scrolled = frame_;
            // In the scrolled layer: a layer that moved with its content is where the moved pixels put it, else
            // it is drawn where it is and where the move put its old pixels.
            const AffineTransform& o = record.toDevice;
            const bool moved = same && toDevice.a == o.a && toDevice.b == o.b && toDevice.c == o.c &&
                               toDevice.d == o.d && std::fabs(toDevice.tx - (o.tx + scroll_.dx)) < 1e-6 &&
                               std::fabs(toDevice.ty - (o.ty + scroll_.dy)) < 1e-6 &&
                               own.intersected(scroll_.moved) == scroll_.shifted(record.own);
            if (moved) {
                displayRequested();
            } else {
                dirty.add(scroll_.shifted(record.own));
                dirty.add(own);
            }
        } else if (same && record.toDevice == toDevice && record.own == own) {
            displayRequested();
            const bool drawsNothing = !(L.backgroundColor() && L.backgroundColor()->alpha() > 0) &&
                                      L.borderWidth() <= 0 && !hasShadow(L) &&
                                      detail::drawsNothingOfItsOwn(record.kept.get(), model);
            if (scroll_.phase == Scroll::Phase::After && !drawsNothing) {
                // Over the scrolled layer: its pixels moved with the picture under them, so it is drawn again
                // where it is and where they went.
                dirty.add(own.intersected(scroll_.moved));
                overMoved_->add(scroll_.shifted(record.own));
                liesOver(own);
            }
        } else if (scroll_.phase == Scroll::Phase::Before && !animating &&
                   startsScroll(model, record, toDevice, clip, own, dirty)) {
            scrolls = true;
        } else {
            dirty.add(record.own);
            dirty.add(own);
            if (scroll_.phase == Scroll::Phase::After) {
                overMoved_->add(scroll_.shifted(record.own));
                liesOver(record.own);
                liesOver(own);
            }
        }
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
        record.childrenChanged = frame_;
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
    record.scrollKey = scrollKeyOf(model);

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
    if (scrolls) {
        scroll_.phase = Scroll::Phase::Inside;
    }
    for (const auto& sub : subs) {
        const Box box = visit(*sub, toDevice, false, childClip, childInherited, dirty, underProjection);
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
    if (scrolls) {
        scroll_.phase = Scroll::Phase::After;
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
    if (scrolls) {
        dirty.mirror = nullptr; // what is drawn from here on lies over the scrolled layer
    }
    // Elements of the table stay where they are while others are added.
    record.subtree = subtree;
    return subtree;
}

namespace {

// The parts of `a` outside `b`: up to four boxes that do not overlap.
template <typename B> std::vector<B> outside(const B& a, const B& b) {
    const B in = a.intersected(b);
    if (in.isEmpty()) {
        return a.isEmpty() ? std::vector<B>{} : std::vector<B>{a};
    }
    std::vector<B> parts;
    for (const B& p : {B{a.x0, a.y0, a.x1, in.y0}, B{a.x0, in.y1, a.x1, a.y1}, B{a.x0, in.y0, in.x0, in.y1},
                       B{in.x1, in.y0, a.x1, in.y1}}) {
        if (!p.isEmpty()) {
            parts.push_back(p);
        }
    }
    return parts;
}

} // namespace

FrameRenderer::Box FrameRenderer::Scroll::shifted(const Box& box) const {
    if (box.isEmpty()) {
        return {};
    }
    return Box{box.x0 + dx, box.y0 + dy, box.x1 + dx, box.y1 + dy}.intersected(moved);
}

bool FrameRenderer::startsScroll(const Layer& model, const Record& record, const AffineTransform& toDevice,
                                 const Box& clip, const Box& own, Region& dirty) {
    const Rect before = record.bounds, now = model.bounds();
    if (fullFrameNeeded_ || !model.superlayer() || record.scrollKey == 0 || record.scrollKey != scrollKeyOf(model) ||
        record.animating || record.parent != model.superlayer() || !(record.own == own) || record.maskKey != 0 ||
        !(before.size == now.size) || before.origin == now.origin) {
        return false;
    }
    // The layer stays where it was, at the same scale, without rotation; its content moves by whole pixels.
    const AffineTransform& m = toDevice;
    const AffineTransform& o = record.toDevice;
    if (m.b != 0 || m.c != 0 || m.a <= 0 || m.d <= 0 || m.a != o.a || m.d != o.d || o.b != 0 || o.c != 0 ||
        std::fabs(m.a * now.x() + m.tx - (o.a * before.x() + o.tx)) > 1e-6 ||
        std::fabs(m.d * now.y() + m.ty - (o.d * before.y() + o.ty)) > 1e-6) {
        return false;
    }
    const double fx = m.tx - o.tx, fy = m.ty - o.ty;
    const double rx = std::round(fx), ry = std::round(fy);
    if (std::fabs(fx - rx) > 1e-6 || std::fabs(fy - ry) > 1e-6 || std::fabs(rx) > 1e6 || std::fabs(ry) > 1e6) {
        return false;
    }
    // The whole pixels inside a rectangle of a bounds space mapped by an axis-aligned scale.
    auto pixelsInside = [](const AffineTransform& t, const Rect& rect) -> std::optional<Box> {
        if (t.b != 0 || t.c != 0 || t.a <= 0 || t.d <= 0) {
            return std::nullopt;
        }
        const Rect r = t.apply(rect);
        if (std::fabs(r.minX()) > 1e7 || std::fabs(r.minY()) > 1e7 || std::fabs(r.maxX()) > 1e7 ||
            std::fabs(r.maxY()) > 1e7) {
            return std::nullopt;
        }
        return Box{static_cast<int>(std::ceil(r.minX() - 1e-6)), static_cast<int>(std::ceil(r.minY() - 1e-6)),
                   static_cast<int>(std::floor(r.maxX() + 1e-6)), static_cast<int>(std::floor(r.maxY() + 1e-6))};
    };
    const std::optional<Box> inner = pixelsInside(m, now);
    if (!inner) {
        return false;
    }
    // The pixels moved: those wholly inside the layer and the layers clipping it (edge pixels they cover in part
    // blend the content with what lies under it).
    Box area = inner->intersected(clip);
    // Its own drawing, if it has any, is known to draw nothing: only the background shows under the content.
    if (!detail::drawsNothingOfItsOwn(record.kept.get(), model) ||
        (detail::hasOwnDrawing(model) && (record.kept->scaleX != m.a || record.kept->scaleY != m.d))) {
        return false;
    }
    // The target's pixels are what the layer shows, not blended with what lies under it by a layer it lies in,
    // and nothing of those is drawn over it (a border) or has just changed its order.
    for (const Layer* a = model.superlayer(); a; a = a->superlayer()) {
        auto up = records_.find(a);
        if (a->hasRunningAnimations() || a->opacity() < 1 || a->mask() || a->borderWidth() > 0 ||
            (a->superlayer() && !a->transform().isAffine()) || up == records_.end() ||
            up->second.childrenChanged == frame_) {
            return false;
        }
        if (a->masksToBounds()) {
            const std::optional<Box> clipped = pixelsInside(up->second.toDevice, a->bounds());
            if (!clipped || a->cornerRadius() > 0) {
                return false;
            }
            area = area.intersected(*clipped);
        }
    }
    const int dx = static_cast<int>(rx), dy = static_cast<int>(ry);
    if (area.isEmpty() || std::abs(dx) >= area.x1 - area.x0 || std::abs(dy) >= area.y1 - area.y0) {
        return false;
    }
    scroll_.layer = &model;
    scroll_.dx = dx;
    scroll_.dy = dy;
    scroll_.area = area;
    scroll_.moved = area.intersected(Box{area.x0 + dx, area.y0 + dy, area.x1 + dx, area.y1 + dy});
    // What the move cannot bring: the strip whose pixels come from outside the area, and the layer's pixels
    // outside the area (its edge pixels, and those its clipping layers cover in part).
    const Box& mv = scroll_.moved;
    dirty.add(Box{area.x0, area.y0, area.x1, mv.y0});
    dirty.add(Box{area.x0, mv.y1, area.x1, area.y1});
    dirty.add(Box{area.x0, mv.y0, mv.x0, mv.y1});
    dirty.add(Box{mv.x1, mv.y0, area.x1, mv.y1});
    dirty.add(Box{own.x0, own.y0, own.x1, area.y0});
    dirty.add(Box{own.x0, area.y1, own.x1, own.y1});
    dirty.add(Box{own.x0, area.y0, area.x0, area.y1});
    dirty.add(Box{area.x1, area.y0, own.x1, area.y1});
    return true;
}

void FrameRenderer::moveScrolledPixels() {
    cairo_surface_t* surface = target_->cairoSurface();
    cairo_surface_flush(surface);
    const Box& to = scroll_.moved;
    movePixels(cairo_image_surface_get_data(surface), cairo_image_surface_get_stride(surface), to.x0, to.y0, to.x1,
               to.y1, scroll_.dx, scroll_.dy);
    cairo_surface_mark_dirty_rectangle(surface, to.x0, to.y0, to.x1 - to.x0, to.y1 - to.y0);
}

bool FrameRenderer::prepareBeneath(const Region& contentDirty, Region& beneathDirty) {
    const Scroll& s = scroll_;
    auto pixelsOf = [](const Box& b) {
        return b.isEmpty() ? std::size_t(0) : std::size_t(b.x1 - b.x0) * std::size_t(b.y1 - b.y0);
    };
    // Kept for bars along an edge, not for what lies over much of the scrolled layer (drawn as before).
    if (s.over.isEmpty() || pixelsOf(s.over) * 3 > pixelsOf(s.area)) {
        beneath_ = Beneath{};
        return false;
    }
    const Box& kept = beneath_.box;
    const bool carried = beneath_.pixels && beneath_.frame + 1 == frame_ && beneath_.layer == s.layer &&
                         beneath_.area == s.area && kept.intersected(s.over) == s.over;
    if (!carried) {
        const int w = s.over.x1 - s.over.x0, h = s.over.y1 - s.over.y0;
        if (!beneath_.pixels || beneath_.pixels->width() != std::size_t(w) ||
            beneath_.pixels->height() != std::size_t(h)) {
            beneath_.pixels = gfx::Context::createBitmap(std::size_t(w), std::size_t(h), 32,
                                                         gfx::kAlphaPremultipliedFirst | gfx::kBitmapByteOrder32Little,
                                                         gfx::ColorSpace::createDeviceRGB());
            if (!beneath_.pixels) {
                beneath_ = Beneath{};
                return false;
            }
        }
        beneath_.layer = s.layer;
        beneath_.box = s.over;
        beneath_.area = s.area;
        beneathDirty.add(s.over);
    } else {
        // The last frame's pixels move as the target's are about to. Where the move takes them out of the box, the
        // target's pixels get them back first, so that the move carries what the scrolled layer showed there, not
        // what lay over it: those places need not be drawn again. Where it brings pixels into the box from outside
        // it, they are the target's (which showed the scrolled layer alone there).
        const Box into = kept.intersected(Box{kept.x0 + s.dx, kept.y0 + s.dy, kept.x1 + s.dx, kept.y1 + s.dy});
        const Box carriedOut = Box{kept.x0 + s.dx, kept.y0 + s.dy, kept.x1 + s.dx, kept.y1 + s.dy}.intersected(s.moved);
        for (const Box& b : outside(carriedOut, kept)) {
            copyBeneath(Box{b.x0 - s.dx, b.y0 - s.dy, b.x1 - s.dx, b.y1 - s.dy}, true);
        }
        cairo_surface_t* surface = beneath_.pixels->cairoSurface();
        cairo_surface_flush(surface);
        movePixels(cairo_image_surface_get_data(surface), cairo_image_surface_get_stride(surface), into.x0 - kept.x0,
                   into.y0 - kept.y0, into.x1 - kept.x0, into.y1 - kept.y0, s.dx, s.dy);
        cairo_surface_mark_dirty(surface);
        for (const Box& b : outside(kept.intersected(s.moved), into)) {
            copyBeneath(b, false, s.dx, s.dy);
        }
        for (const PixelRect& r : contentDirty.rects()) {
            beneathDirty.add(Box{r.x, r.y, r.x + r.width, r.y + r.height}.intersected(kept));
        }
    }
    beneath_.carried = carried;
    beneath_.frame = frame_;
    return true;
}

void FrameRenderer::copyBeneath(const Box& box, bool intoTarget, int dx, int dy) {
    cairo_surface_t* kept = beneath_.pixels->cairoSurface();
    cairo_surface_t* target = target_->cairoSurface();
    cairo_surface_flush(kept);
    cairo_surface_flush(target);
    const std::ptrdiff_t keptStride = cairo_image_surface_get_stride(kept);
    const std::ptrdiff_t stride = cairo_image_surface_get_stride(target);
    unsigned char* inKept =
        cairo_image_surface_get_data(kept) + (box.y0 - beneath_.box.y0) * keptStride + (box.x0 - beneath_.box.x0) * 4;
    unsigned char* inTarget = cairo_image_surface_get_data(target) + (box.y0 - dy) * stride + (box.x0 - dx) * 4;
    const int width = box.x1 - box.x0, height = box.y1 - box.y0;
    if (intoTarget) {
        copyPixels(inKept, keptStride, inTarget, stride, width, height);
        cairo_surface_mark_dirty_rectangle(target, box.x0 - dx, box.y0 - dy, width, height);
    } else {
        copyPixels(inTarget, stride, inKept, keptStride, width, height);
        cairo_surface_mark_dirty_rectangle(kept, box.x0 - beneath_.box.x0, box.y0 - beneath_.box.y0, width, height);
    }
}

void FrameRenderer::drawRegion(const std::vector<PixelRect>& rects, FrameStats& stats, Pass which) {
    // The caller has the region; the clip is made from its rectangles. The kept pixels under what lies over a
    // scrolled layer are drawn with the target's pixel at the kept box's corner as their origin.
    gfx::Context& context = which == Pass::Beneath ? *beneath_.pixels : *target_;
    const int ox = which == Pass::Beneath ? beneath_.box.x0 : 0, oy = which == Pass::Beneath ? beneath_.box.y0 : 0;
    cairo_t* cr = context.cairo();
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
            cairo_rectangle(cr, r.x - ox, r.y - oy, r.width, r.height);
        }
        cairo_clip(cr);
        Culling culling(*this, region);
        detail::DrawPass pass;
        pass.culling = &culling;
        pass.keeper = &culling;
        // Drawing again because a kept drawing counted on was not used after all: the backgrounds are filled whole.
        pass.leavesCoveredBackground = attempt == 0;
        if (which == Pass::Whole) {
            // Under a layer whose opaque background covers the whole region nothing shows, the cleared target
            // included: a full-screen scroll view over its controller's view paints the screen once, not three
            // times.
            pass.opaqueBase = culling.opaqueBase(*window_->layer(), true, extents, Box{0, 0, width_, height_});
        } else {
            // The scrolled layer's opaque background covers the kept box. What lies over it is drawn over the
            // kept pixels, which are copied into the target first (again when the part is drawn again).
            pass.opaqueBase = scroll_.layer;
            pass.leavesOutBase = which == Pass::Over;
            pass.lastLayer = which == Pass::Beneath ? scroll_.layer : nullptr;
        }
        if (which == Pass::Over) {
            for (const PixelRect& r : rects) {
                copyBeneath(Box{r.x, r.y, r.x + r.width, r.y + r.height}, true);
            }
        }
        if (!pass.opaqueBase) {
            cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
            cairo_paint(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        }
        const AffineTransform root = rootTransform();
        cairo_matrix_t m{root.a, root.b, root.c, root.d, root.tx - ox, root.ty - oy};
        cairo_set_matrix(cr, &m);
        detail::drawLayerTree(context, *window_->layer(), pass);
        if (which != Pass::Beneath && showsStatusBar_ && !statusBar_->prefersHidden()) {
            pass.opaqueBase = nullptr; // the band goes over the window's picture
            const AffineTransform bar = statusBarTransform();
            cairo_matrix_t mb{bar.a, bar.b, bar.c, bar.d, bar.tx, bar.ty};
            cairo_set_matrix(cr, &mb);
            detail::drawLayerTree(context, *statusBar_->layer(), pass);
        }
        cairo_restore(cr);
        stats.layersDrawn += pass.layersDrawn;
        stats.layersKept += pass.layersKept;
        // A layer found drawing with compositing modes now has a surface of its own: the region is drawn again.
        if (!pass.mustDrawAgain) {
            break;
        }
    }
    cairo_surface_flush(context.cairoSurface());
}

FrameStats FrameRenderer::renderFrame() {
    try {
        return drawFrame();
    } catch (...) {
        startOver();
        throw;
    }
}

void FrameRenderer::startOver() {
    // A frame given up halfway (a layout or a view's drawing threw) has cleared part of the target and left its
    // clip and saved drawing states on the target's context, and its records describe a tree walked in part. Drawn
    // through, the next frames would show the cleared part as black for good. The next frame starts afresh: a new
    // target, drawn whole.
    for (auto& entry : records_) {
        forget(entry.second);
    }
    records_.clear();
    beneath_ = Beneath{};
    target_.reset();
    fullFrameNeeded_ = true;
    // A failure before the changes were taken leaves them unacknowledged, and later ones would wake no one.
    Layer::acknowledgeDisplayChanges();
}

FrameStats FrameRenderer::drawFrame() {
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
    scroll_ = Scroll{};
    const Box whole{0, 0, width_, height_};
    Region dirty;
    // What changed of the window up to and including a scrolled layer, as against what lies over it.
    Region contentDirty;
    dirty.mirror = &contentDirty;
    // Where a scroll took the pixels of what lies over the scrolled layer.
    Region overMoved;
    overMoved_ = &overMoved;
    visit(*window_->layer(), rootTransform(), true, whole, 0, dirty);
    Region* content = std::exchange(dirty.mirror, nullptr);
    if (showsStatusBar_ && !statusBar_->prefersHidden()) {
        visit(*statusBar_->layer(), statusBarTransform(), true, whole, 0, dirty);
    }
    overMoved_ = nullptr;
    dirty.mirror = content; // what was removed may have lain anywhere
    // Layers gone since the last frame leave their old place to be drawn again.
    for (auto it = records_.begin(); it != records_.end();) {
        if (it->second.frame != frame_) {
            // Under a scroll, the moved pixels cover its old place where they land, and its own pixels went with
            // the move.
            const Box& own = it->second.own;
            for (const Box& b : scroll_.layer ? outside(own, scroll_.moved) : std::vector<Box>{own}) {
                dirty.add(b);
            }
            if (scroll_.layer) {
                dirty.add(scroll_.shifted(own));
            }
            forget(it->second);
            it = records_.erase(it);
        } else {
            ++it;
        }
    }
    dirty.mirror = nullptr;
    if (fullFrameNeeded_) {
        dirty.add(whole);
        stats.fullFrame = true;
        fullFrameNeeded_ = false;
    }
    Region beneathDirty;
    const bool keepsBeneath = scroll_.layer && !stats.fullFrame && prepareBeneath(contentDirty, beneathDirty);
    if (keepsBeneath && beneath_.carried) {
        // The move brings the target's pixels in the box what lay over the scrolled layer, wherever it lies now.
        dirty.add(beneath_.box.intersected(scroll_.moved));
    } else {
        for (const PixelRect& r : overMoved.rects()) {
            dirty.add(Box{r.x, r.y, r.x + r.width, r.y + r.height});
        }
    }
    dirty.simplify();
    // Changes made while drawing (a drawRect that changes the tree) make the next frame.
    changesDrawn_ = Layer::displayChangeCount();
    Layer::acknowledgeDisplayChanges();
    const std::vector<PixelRect> drawn = dirty.rects();
    stats.rects = drawn;
    stats.targetPixels = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
    for (const PixelRect& r : drawn) {
        stats.pixelsDrawn += r.area();
    }
    stats.animating = animating_;
    if (scroll_.layer && !stats.fullFrame) {
        moveScrolledPixels();
        const Box& mv = scroll_.moved;
        stats.pixelsMoved = static_cast<std::size_t>(mv.x1 - mv.x0) * static_cast<std::size_t>(mv.y1 - mv.y0);
        Region changed;
        changed.add(mv);
        for (const PixelRect& r : drawn) {
            changed.add(Box{r.x, r.y, r.x + r.width, r.y + r.height});
        }
        stats.rects = changed.rects();
    }
    // Each rectangle is drawn under a clip of its own: under a clip of several, cairo covers the edge pixels of
    // shapes off the pixel grid on a coarser grid than a full render does (a few levels apart), and pixels a scroll
    // moves keep what they were drawn with.
    if (keepsBeneath) {
        // Under what lies over the scrolled layer, its picture is drawn where it changed into the kept pixels, which
        // are then copied into the target for what lies over them to be drawn again. The changes are drawn in one
        // pass (each walks the whole tree): under a bar they are mostly cells in a row across it.
        const std::vector<PixelRect> under = beneathDirty.rects();
        if (!under.empty()) {
            Box box = {under[0].x, under[0].y, under[0].x + under[0].width, under[0].y + under[0].height};
            for (const PixelRect& r : under) {
                box = Box{std::min(box.x0, r.x), std::min(box.y0, r.y), std::max(box.x1, r.x + r.width),
                          std::max(box.y1, r.y + r.height)};
            }
            drawRegion({{box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0}}, stats, Pass::Beneath);
        }
        for (const PixelRect& r : drawn) {
            const Box box{r.x, r.y, r.x + r.width, r.y + r.height};
            for (const Box& b : outside(box, beneath_.box)) {
                drawRegion({{b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0}}, stats);
            }
            const Box over = box.intersected(beneath_.box);
            if (!over.isEmpty()) {
                drawRegion({{over.x0, over.y0, over.x1 - over.x0, over.y1 - over.y0}}, stats, Pass::Over);
            }
        }
        return stats;
    }
    for (const PixelRect& r : drawn) {
        drawRegion({r}, stats);
    }
    return stats;
}

} // namespace ui
