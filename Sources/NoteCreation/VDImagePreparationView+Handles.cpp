/*
 * Draws the crop frame with its handles and loupe, and turns touches on them into changes of the
 * context's crop frame. A press picks a handle into selection_, which then decides what the drag
 * moves and whether the loupe shows; the end of the press clears it. The drag works from the frame
 * stored when it began and writes to the context, while updatePointLayers reads the context's
 * frame back to place the layers. The overlay layers have to be set up before the handles, and the
 * handles before a touch can select anything.
 */
#include "VDImagePreparationView+Handles.h"

#include <cfloat>
#include <cmath>
#include <numbers>
#include <vector>

#include "EXDebug.h"
#include "Graphics/ColorSpace.h"
#include "Graphics/Context.h"
#include "Graphics/Path.h"
#include "ImageAdditions.h"
#include "UI/Animation.h"
#include "UI/Image.h"
#include "UI/Screen.h"
#include "UI/SelectionFeedbackGenerator.h"
#include "UI/Window.h"

namespace {

constexpr double kCornerHandleSide = 14;
constexpr double kMiddleHandleSide = 10;

// Handles move without animation; their opacity and the paths keep the implicit fades.
void disableMoveAnimations(ui::Layer& layer) {
    // Extends the actions the layer already has, so entries for other keys survive. Without the
    // null actions a change of position would start an implicit animation and the handle would
    // trail behind the finger.
    auto actions = layer.actions();
    actions["position"] = ui::nullAction();
    actions["bounds"] = ui::nullAction();
    layer.setActions(std::move(actions));
}

double distance(gfx::Point a, gfx::Point b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

bool isFinite(gfx::Point p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

gfx::Point snappedToPixels(gfx::Point p, double scale) {
    // Rounds in pixels and converts back to points: at scale 2, 10.3 becomes 20.6, then 21 pixels,
    // then 10.5 points. This keeps the handles sharp.
    return {std::round(static_cast<float>(p.x * scale)) / scale, std::round(static_cast<float>(p.y * scale)) / scale};
}

bool insideRect(const gfx::Rect& r, gfx::Point p) {
    // The right and bottom borders do not belong to the rectangle: in one 100 wide starting at 0,
    // x = 0 is inside and x = 100 is not.
    return p.x >= r.origin.x && p.x < r.origin.x + r.size.width && p.y >= r.origin.y &&
           p.y < r.origin.y + r.size.height;
}

} // namespace

// Picks the nearest handle within the touch radius, using one running best distance for all three
// kinds. With a corner at 12, a middle at 8 and the centre at 9, all within the radius, the middle
// is selected. On a tie the corner wins over the middle and the middle over the centre, as later
// ones must be strictly nearer. A touch out of reach, or one with a NaN coordinate, selects
// nothing.
VDFrameHandleSelection VDHitTestFrameHandles(gfx::Point touch, const std::array<gfx::Point, 4>& cornerReferences,
                                             const std::array<gfx::Point, 4>& middleReferences, gfx::Point centre) {
    const auto radius = static_cast<float>(kVDHandleTouchRadius);
    float best = FLT_MAX;
    std::int64_t corner = -1, middle = -1;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto d = static_cast<float>(distance(touch, cornerReferences[i]));
        if (d < radius && d < best) {
            best = d;
            corner = static_cast<std::int64_t>(i);
        }
    }
    for (std::size_t i = 0; i < 4; ++i) {
        const auto d = static_cast<float>(distance(touch, middleReferences[i]));
        if (d < radius && d < best) {
            best = d;
            middle = static_cast<std::int64_t>(i);
        }
    }
    VDFrameHandleSelection selection;
    const auto d = static_cast<float>(distance(touch, centre));
    if (d < radius && d < best) {
        // A middle index is set only when that handle beat the nearest corner, so it can be
        // preferred here without comparing distances again.
        selection.centre = true;
    } else if (middle >= 0) {
        selection.middle = middle;
    } else {
        selection.corner = corner;
    }
    return selection;
}

// Tries above the corner first, then left, then right, so that the loupe's centre stays within the
// overlay and the finger does not cover it. The right-hand place is the fallback and is not
// checked against the bounds.
gfx::Point VDLoupePosition(gfx::Point corner, const gfx::Rect& overlayBounds) {
    const gfx::Point above{corner.x, corner.y - kVDLoupeOffset};
    const gfx::Point left{corner.x - kVDLoupeOffset, corner.y};
    const gfx::Point right{corner.x + kVDLoupeOffset, corner.y};
    if (insideRect(overlayBounds, above)) {
        return above;
    }
    if (insideRect(overlayBounds, left)) {
        return left;
    }
    return right;
}

// The loupe shows pixels of the unoriented bitmap, so its content has to be turned by the image's
// orientation less the context's rotation, both in quarter turns. Right with rotation 1 gives 0;
// Left with rotation 1 gives -2 quarters, an angle of -pi. Mirrored orientations fall under the
// default and add no turn.
double VDLoupeContentAngle(gfx::ImageOrientation orientation, std::int64_t rotation) {
    std::int64_t turns = 0;
    switch (orientation) {
    case gfx::ImageOrientation::Down:
        turns = 2;
        break;
    case gfx::ImageOrientation::Left:
        turns = -1;
        break;
    case gfx::ImageOrientation::Right:
        turns = 1;
        break;
    default:
        turns = 0;
        break;
    }
    return static_cast<double>(turns - rotation) * std::numbers::pi / 2;
}

// Copies a square of kVDLoupePixels by kVDLoupePixels around the point at full resolution, without
// scaling. The point has its origin at the bottom left of the bitmap. The caller provides side *
// side * 4 bytes, which are filled top row first, and must pass a finite point, as the coordinates
// are converted to integers.
void VDDrawLoupePixels(const gfx::Bitmap& source, gfx::Point point, std::uint8_t* bgra) {
    const int side = kVDLoupePixels, half = kVDLoupePixels / 2;
    const auto width = static_cast<long>(source.width()), height = static_cast<long>(source.height());
    // Floor rather than truncation, so that points left of or below the picture round the same way
    // as those inside: -0.5 belongs to pixel -1, not 0. The pixel under the point lands in column
    // `half`.
    const long left = static_cast<long>(std::floor(point.x)) - half;
    const long bottom = static_cast<long>(std::floor(point.y)) - half;
    // Holds a whole source row, since rows are read complete. At least one pixel is reserved so
    // that the buffer is never empty.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(std::max(width, 1L)) * 4);
    for (int r = 0; r < side; ++r) {
        std::uint8_t* out = bgra + static_cast<std::size_t>(r) * side * 4;
        // Loupe row r (top first) shows source row y (y up) = bottom + (side - 1 - r).
        const long y = bottom + (side - 1 - r);
        const bool rowInside = y >= 0 && y < height;
        if (rowInside) {
            // Bitmap rows count from the top while y counts from the bottom: in a picture 100
            // high, y = 99 is row 0 and y = 0 is row 99.
            source.readRowRGBA(static_cast<std::size_t>(height - 1 - y), row.data());
        }
        for (int c = 0; c < side; ++c) {
            const long x = left + c;
            std::uint8_t* pixel = out + static_cast<std::size_t>(c) * 4;
            if (rowInside && x >= 0 && x < width) {
                const std::uint8_t* in = row.data() + static_cast<std::size_t>(x) * 4;
                // Swaps red and blue, because the source row is RGBA and the loupe's bitmap is
                // BGRA in memory.
                pixel[0] = in[2];
                pixel[1] = in[1];
                pixel[2] = in[0];
                pixel[3] = in[3];
            } else {
                // Outside the picture the loupe shows opaque black, so the picture's border stays
                // visible when a corner lies on or beyond it.
                pixel[0] = pixel[1] = pixel[2] = 0;
                pixel[3] = 255;
            }
        }
    }
}

// Fills an oval in the given colour and a white one inset by 2 points over it, which leaves a
// coloured ring 2 points wide. The size must exceed 4 points each way for the white part to exist.
// Returns null when no image could be made, and makeHandle then leaves the layer without contents.
gfx::ImageHandle VDImagePreparationView::handleImageWithSize(gfx::Size size, const gfx::Color& color) {
    const auto image = ui::Image::imageWithSize(size, false, 0, [size, color](gfx::Context& context) {
        context.setFillColor(color);
        context.addPath(gfx::Path::ovalInRect(gfx::Rect(0, 0, size.width, size.height)));
        context.fillPath();
        context.setFillColor(gfx::Color::colorWithWhite(1, 1));
        context.addPath(gfx::Path::ovalInRect(gfx::Rect(2, 2, size.width - 4, size.height - 4)));
        context.fillPath();
    });
    return image ? image->image() : nullptr;
}

void VDImagePreparationView::setupFrameOverlayLayer() {
    if (frameOverlayLayer_) {
        return;
    }
    const ui::LayerRef& overlay = overlayView_->layer();
    frameDimmerLayer_ = ui::ShapeLayer::layer();
    frameDimmerLayer_->setFillColor(gfx::Color::colorWithRed(0, 0, 0, 0.5));
    frameDimmerLayer_->setFillRule("evenOdd");
    frameOverlayLayer_ = ui::ShapeLayer::layer();
    frameOverlayLayer_->setStrokeColor(tintColor());
    frameOverlayLayer_->setFillColor(std::nullopt);
    frameOverlayLayer_->setLineWidth(2.0);
    // The order matters: the dimmer goes in first, so the outline is drawn above it. Both start
    // invisible and get their paths and opacity from updatePointLayers.
    for (const auto& layer : {frameDimmerLayer_, frameOverlayLayer_}) {
        layer->setAnchorPoint({0, 0});
        layer->setPosition({0, 0});
        layer->setFrame(overlay->bounds());
        layer->setOpacity(0);
        overlay->addSublayer(layer);
    }
}

void VDImagePreparationView::setupPointLayers() {
    // The corner layers are filled before the middle ones, so a set first middle layer means that
    // all four corners exist too. Other methods rely on this same check before they touch the
    // handles.
    if (middleLayers_[0]) {
        return;
    }
    const ui::LayerRef& overlay = overlayView_->layer();
    const auto makeHandle = [&](const gfx::ImageHandle& image, double side) {
        auto layer = ui::Layer::layer();
        layer->setPosition({0, 0});
        layer->setContents(image ? ex_imageWithOverlayColor(*image, tintColor()) : nullptr);
        layer->setBounds(ui::Rect(0, 0, side, side));
        // Anchored at the centre, so the position set later is the frame point itself and not the
        // handle's top left.
        layer->setAnchorPoint({0.5, 0.5});
        layer->setOpacity(0);
        disableMoveAnimations(*layer);
        overlay->addSublayer(layer);
        return layer;
    };
    for (auto& layer : cornerLayers_) {
        layer = makeHandle(cornerHandleImage_, kCornerHandleSide);
    }
    for (auto& layer : middleLayers_) {
        layer = makeHandle(middleHandleImage_, kMiddleHandleSide);
    }
    // Places the new handles at once. This has an effect only if setupFrameOverlayLayer ran
    // before; otherwise updatePointLayers returns early and the handles stay invisible.
    updatePointLayers();
}

void VDImagePreparationView::setupLoupeLayer() {
    if (loupeLayer_) {
        return;
    }
    // Not added to a parent here: updateLoupeLayerWithImagePoint attaches it to the window's layer
    // when a corner is pressed and detaches it after the fade.
    loupeLayer_ = ui::Layer::layer();
    loupeLayer_->setBounds(ui::Rect(0, 0, kVDLoupeSize, kVDLoupeSize));
    loupeLayer_->setOpacity(0);
    auto actions = loupeLayer_->actions();
    actions["transform"] = ui::nullAction();
    loupeLayer_->setActions(actions);

    loupeContentLayer_ = ui::Layer::layer();
    loupeContentLayer_->setBounds(ui::Rect(0, 0, kVDLoupeSize, kVDLoupeSize));
    loupeContentLayer_->setPosition({kVDLoupeSize / 2, kVDLoupeSize / 2});
    loupeContentLayer_->setAnchorPoint({0.5, 0.5});
    // Half the side as radius makes the clipped content a circle. The magnifier image is a sibling
    // added after it, so it lies on top and is not clipped by the circle.
    loupeContentLayer_->setCornerRadius(kVDLoupeSize / 2);
    loupeContentLayer_->setMasksToBounds(true);
    loupeContentLayer_->setActions({{"contents", ui::nullAction()},
                                    {"bounds", ui::nullAction()},
                                    {"position", ui::nullAction()},
                                    {"transform", ui::nullAction()}});
    loupeLayer_->addSublayer(loupeContentLayer_);

    loupeFrameLayer_ = ui::Layer::layer();
    if (const auto frame = ui::Image::imageNamed("imageMagnifier")) {
        loupeFrameLayer_->setContents(frame->image());
        loupeFrameLayer_->setFrame(ui::Rect(-5, -7, frame->size().width, frame->size().height));
    }
    loupeLayer_->addSublayer(loupeFrameLayer_);
    // Allocated once and reused, since the loupe is redrawn at every movement of a dragged corner.
    loupePixels_.assign(static_cast<std::size_t>(kVDLoupePixels) * kVDLoupePixels * 4, 0);
}

// Goes from image points to display points through the context, then from the image view to the
// overlay. Without a context the point is taken as a display point already.
// imagePointFromOverlayPoint runs the same steps backwards.
gfx::Point VDImagePreparationView::overlayPointFromImagePoint(gfx::Point point) const {
    return overlayPointFromImageViewPoint(context_ ? context_->displayPointFromPoint(point) : point);
}

gfx::Point VDImagePreparationView::imagePointFromOverlayPoint(gfx::Point point) const {
    const gfx::Point display = imageViewPointFromOverlayPoint(point);
    return context_ ? context_->pointFromDisplayPoint(display) : display;
}

gfx::Point VDImagePreparationView::overlayPointFromImageViewPoint(gfx::Point point) const {
    return imageView_->convertPointToView(point, overlayView_.get());
}

gfx::Point VDImagePreparationView::imageViewPointFromOverlayPoint(gfx::Point point) const {
    return imageView_->convertPointFromView(point, overlayView_.get());
}

void VDImagePreparationView::updatePointLayers() {
    if (!context_ || !middleLayers_[0] || !frameOverlayLayer_) {
        return;
    }
    const double scale = ui::Screen::mainScreen()->scale();
    const double opacity = croppingEnabled_ ? 1 : 0;
    const VDCropFrame frame = context_->cropFrame();
    std::array<gfx::Point, 4> corners{};
    for (std::size_t i = 0; i < 4; ++i) {
        const gfx::Point corner = frame.points[i], next = frame.points[(i + 1) % 4];
        corners[i] = snappedToPixels(overlayPointFromImagePoint(corner), scale);
        // The midpoint is taken in image space and converted afterwards. Middle handle i sits
        // between corners i and i + 1, the same numbering VDDragCropFrameEdge uses for its edge
        // index.
        const gfx::Point m =
            snappedToPixels(overlayPointFromImagePoint({(corner.x + next.x) / 2, (corner.y + next.y) / 2}), scale);
        cornerLayers_[i]->setPosition(corners[i]);
        cornerLayers_[i]->setOpacity(opacity);
        middleLayers_[i]->setPosition(m);
        middleLayers_[i]->setOpacity(opacity);
    }
    // Shared by the outline and the dimmer's hole, and built from the rounded corners, so that
    // both meet the handles exactly.
    const auto addQuadrilateral = [&corners](gfx::Path& path) {
        path.moveTo(corners[0]);
        for (std::size_t i = 1; i < 4; ++i) {
            path.lineTo(corners[i]);
        }
        path.close();
    };
    gfx::Path quadrilateral;
    addQuadrilateral(quadrilateral);
    const ui::Rect overlayBounds = overlayView_->bounds();
    frameOverlayLayer_->setFrame(overlayBounds);
    frameDimmerLayer_->setFrame(overlayBounds);
    frameOverlayLayer_->setPath(quadrilateral);
    frameOverlayLayer_->setOpacity(opacity);
    // The picture's rectangle with the quadrilateral cut out by the even-odd rule.
    gfx::Path dimmed;
    // Converted from the image view's bounds, so the dimmed area follows the picture when it is
    // zoomed or scrolled instead of covering the whole overlay.
    const ui::Rect picture = imageView_->convertRectToView(imageView_->bounds(), overlayView_.get());
    dimmed.moveTo(picture.origin);
    dimmed.lineTo({picture.origin.x + picture.size.width, picture.origin.y});
    dimmed.lineTo({picture.origin.x + picture.size.width, picture.origin.y + picture.size.height});
    dimmed.lineTo({picture.origin.x, picture.origin.y + picture.size.height});
    dimmed.close();
    addQuadrilateral(dimmed);
    frameDimmerLayer_->setPath(dimmed);
    frameDimmerLayer_->setOpacity(opacity);
}

void VDImagePreparationView::updateIndexOfFrameHandleForOverlayPoint(gfx::Point point) {
    if (!middleLayers_[0]) {
        return;
    }
    const ui::Layer* overlay = overlayView_->layer().get();
    std::array<gfx::Point, 4> corners{}, middles{};
    for (std::size_t i = 0; i < 4; ++i) {
        corners[i] = cornerLayers_[i]->convertPointToLayer({0, 0}, overlay);
        middles[i] = middleLayers_[i]->convertPointToLayer({0, 0}, overlay);
    }
    const auto centreOf = [overlay](const ui::LayerRef& layer) {
        const ui::Rect b = layer->bounds();
        return layer->convertPointToLayer({b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2}, overlay);
    };
    // The centre of the frame is taken as halfway between the two opposite corners 0 and 2. For
    // corners at (0, 0) and (100, 60) it is (50, 30).
    const gfx::Point c0 = centreOf(cornerLayers_[0]), c2 = centreOf(cornerLayers_[2]);
    selection_ = VDHitTestFrameHandles(point, corners, middles, {(c0.x + c2.x) / 2, (c0.y + c2.y) / 2});
    if (selection_.centre) {
        EXLogVerbose("got frame center");
    } else if (selection_.middle >= 0) {
        EXLogVerbose("got middle point %ld", static_cast<long>(selection_.middle));
    } else {
        EXLogVerbose("got corner point %ld", static_cast<long>(selection_.corner));
    }
}

bool VDImagePreparationView::gestureRecognizerShouldBegin(ui::GestureRecognizer& recognizer) {
    if (&recognizer == pressRecognizer_.get()) {
        if (!context_) {
            return false;
        }
        // Hit testing happens here, before the press begins, so selection_ is already set when
        // pointPressedWithGestureRecognizer runs. A press that hits no handle is refused, which
        // leaves the touch to other recognizers.
        updateIndexOfFrameHandleForOverlayPoint(recognizer.locationInView(overlayView_.get()));
        return selection_.any();
    }
    if (&recognizer == dragRecognizer_.get()) {
        // A drag may start only during an accepted press, so a handle is selected by then. Without
        // this condition a plain pan over the picture would reach the drag code.
        const auto state = pressRecognizer_->state();
        return state == ui::GestureRecognizerState::Began || state == ui::GestureRecognizerState::Changed;
    }
    return true;
}

// The drag runs while the press is still active, so these two have to be allowed together. Pairs
// with a foreign recognizer are answered with false.
bool VDImagePreparationView::gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(
    ui::GestureRecognizer& recognizer, ui::GestureRecognizer& other) const {
    const auto ours = [this](const ui::GestureRecognizer& r) {
        return &r == pressRecognizer_.get() || &r == dragRecognizer_.get();
    };
    return ours(recognizer) && ours(other);
}

void VDImagePreparationView::pointPressedWithGestureRecognizer(ui::GestureRecognizer& recognizer) {
    switch (recognizer.state()) {
    case ui::GestureRecognizerState::Began:
        // The loupe appears on the press itself, before any movement, at the corner's current
        // place. Edge and centre presses show no loupe and leave the binarization visible.
        if (selection_.corner >= 0 && context_) {
            updateLoupeLayerWithImagePoint(context_->pointAtIndex(static_cast<std::uint64_t>(selection_.corner)),
                                           false);
            setBinarizationHidden(true, true);
        }
        break;
    case ui::GestureRecognizerState::Ended:
    case ui::GestureRecognizerState::Cancelled:
        // Cleared before the loupe is updated: with no corner selected that call takes the hiding
        // branch, where its point is not used. In the other order the loupe would stay on screen.
        selection_ = VDFrameHandleSelection();
        updateLoupeLayerWithImagePoint({0, 0}, true);
        setBinarizationHidden(false, true);
        break;
    default:
        break;
    }
}

// Applies the total translation since the start to values saved at the start, not step by step to
// the current frame. Rounding errors therefore do not add up, and moving the finger back restores
// the earlier frame.
void VDImagePreparationView::pointDraggedWithGestureRecognizer(ui::GestureRecognizer& recognizer) {
    if (!context_) {
        return;
    }
    auto& pan = static_cast<ui::PanGestureRecognizer&>(recognizer);
    const gfx::Point translation = pan.translationInView(imageView_.get());
    switch (recognizer.state()) {
    case ui::GestureRecognizerState::Began: {
        feedbackGenerator_->prepare();
        const gfx::Point location = pan.locationInView(imageView_.get());
        // Location less translation gives the place where the finger first went down, since the
        // pan is recognized only after some movement.
        EXLogVerbose("began at (%g, %g)", location.x - translation.x, location.y - translation.y);
        // Corner drags work from the display points, centre and edge drags from the crop frame;
        // both are saved, as the selection decides later which one is used.
        for (std::size_t i = 0; i < 4; ++i) {
            dragStartDisplayPoints_[i] = context_->displayPointAtIndex(i);
        }
        dragStartCropFrame_ = context_->cropFrame();
        if (selection_.corner >= 0) {
            updateLoupeLayerWithImagePoint(context_->pointAtIndex(static_cast<std::uint64_t>(selection_.corner)),
                                           false);
        }
        break;
    }
    case ui::GestureRecognizerState::Changed: {
        // A movement that is not a number moves nothing.
        if (!isFinite(translation)) {
            return;
        }
        if (selection_.centre) {
            // The same image-space offset goes to all four corners, so the frame keeps its shape
            // and size.
            const gfx::Point delta = context_->deltaFromDisplayPointDelta(translation);
            VDCropFrame frame = dragStartCropFrame_;
            for (auto& point : frame.points) {
                point = {point.x + delta.x, point.y + delta.y};
            }
            context_->setCropFrame(frame);
        } else if (selection_.corner >= 0) {
            const auto index = static_cast<std::uint64_t>(selection_.corner);
            const gfx::Point start = dragStartDisplayPoints_[index];
            context_->setDisplayPoint({start.x + translation.x, start.y + translation.y}, index);
            // Reads the corner back from the context rather than using the finger's position, so
            // the loupe shows the point actually stored.
            updateLoupeLayerWithImagePoint(context_->pointAtIndex(index), false);
        } else if (selection_.middle >= 0) {
            // Kept to find out whether this step moved the frame by more than 0.1 in either
            // coordinate. While an edge rests on the same line its corners do not change, so
            // snappedToPageFrame_ stays set and no further tick comes; a jump to another line
            // clears it and ticks again.
            const VDCropFrame before = context_->cropFrame();
            const gfx::Point delta = context_->deltaFromDisplayPointDelta(translation);
            const bool snapped = updatePageFrameWithDelta(delta, static_cast<std::uint64_t>(selection_.middle),
                                                          dragStartCropFrame_, zoomScale(), true);
            const VDCropFrame after = context_->cropFrame();
            for (std::size_t i = 0; i < 4; ++i) {
                if (std::fabs(after.points[i].x - before.points[i].x) > 0.1 ||
                    std::fabs(after.points[i].y - before.points[i].y) > 0.1) {
                    snappedToPageFrame_ = false;
                }
            }
            // One tick when an edge first snaps, and when a snapped step moves the frame.
            const bool haptic = snapped && !snappedToPageFrame_;
            snappedToPageFrame_ = snapped;
            if (haptic && feedbackGenerator_) {
                feedbackGenerator_->selectionChanged();
            }
        }
        break;
    }
    default:
        break;
    }
}

// Shows the loupe at the given image point, or fades it out when cropping is off, no corner is
// selected or there is no context.
void VDImagePreparationView::updateLoupeLayerWithImagePoint(gfx::Point point, bool animated) {
    if (!loupeLayer_) {
        return;
    }
    if (!croppingEnabled_ || selection_.corner < 0 || !context_) {
        // The completion block holds its own reference, so the layer stays alive until the fade
        // has ended and it is taken out of its parent.
        const ui::LayerRef loupe = loupeLayer_;
        ui::Transaction::begin();
        ui::Transaction::setCompletionBlock([loupe] { loupe->removeFromSuperlayer(); });
        loupe->setOpacity(0);
        ui::Transaction::commit();
        return;
    }
    ui::Layer* windowLayer = window() ? window()->layer().get() : nullptr;
    // Hung from the window's layer, so the overlay's borders do not clip it. The parent is
    // compared first to avoid adding it again at every movement.
    if (windowLayer && loupeLayer_->superlayer() != windowLayer) {
        window()->layer()->addSublayer(loupeLayer_);
    }
    loupeLayer_->setOpacity(1);

    const gfx::ImageHandle& source = context_->sourceImage();
    // A point that is not finite skips the drawing and leaves the previous contents in place, as
    // VDDrawLoupePixels could not convert it to whole pixels.
    if (source && source->CGImage() && isFinite(point)) {
        const gfx::Point unoriented = context_->unorientedSourcePointForImagePoint(point);
        VDDrawLoupePixels(*source->CGImage(), unoriented, loupePixels_.data());
        // Alpha first in little-endian 32-bit words means the bytes lie in memory as B, G, R, A,
        // the order VDDrawLoupePixels writes. Changing one side requires changing the other.
        const auto bitmap = gfx::Bitmap::create(kVDLoupePixels, kVDLoupePixels, 32,
                                                gfx::kAlphaPremultipliedFirst | gfx::kBitmapByteOrder32Little,
                                                gfx::ColorSpace::createDeviceRGB());
        if (bitmap) {
            // Copied row by row, because the bitmap's rows may be padded beyond the four bytes per
            // pixel.
            for (int r = 0; r < kVDLoupePixels; ++r) {
                std::copy_n(loupePixels_.data() + static_cast<std::size_t>(r) * kVDLoupePixels * 4,
                            static_cast<std::size_t>(kVDLoupePixels) * 4,
                            bitmap->mutableBytes() + static_cast<std::size_t>(r) * bitmap->bytesPerRow());
            }
            // The scale is pixels per point, so the bitmap covers exactly the loupe's side in
            // points.
            loupeContentLayer_->setContents(
                gfx::Image::withCGImage(bitmap, kVDLoupePixels / kVDLoupeSize, gfx::ImageOrientation::Up));
        }
    }

    const gfx::Point position = VDLoupePosition(overlayPointFromImagePoint(point), overlayView_->bounds());
    ui::Transaction::begin();
    ui::Transaction::setDisableActions(!animated);
    // The position was chosen in overlay coordinates, but the loupe lives in the window's layer,
    // hence the conversion.
    loupeLayer_->setPosition(overlayView_->layer()->convertPointToLayer(position, windowLayer));
    loupeContentLayer_->setAffineTransform(gfx::AffineTransform::rotation(
        VDLoupeContentAngle(source ? source->imageOrientation() : gfx::ImageOrientation::Up, context_->rotation())));
    ui::Transaction::commit();
}

void VDImagePreparationView::tintColorDidChange() {
    ui::View::tintColorDidChange();
    const gfx::Color tint = tintColor();
    if (frameOverlayLayer_) {
        frameOverlayLayer_->setStrokeColor(tint);
    }
    for (const auto& layer : cornerLayers_) {
        if (layer && cornerHandleImage_) {
            // The tint is part of the handle's pixels, so the contents are rendered again from the
            // stored image. Layers not set up yet are skipped; makeHandle reads the current tint
            // when it creates them.
            layer->setContents(ex_imageWithOverlayColor(*cornerHandleImage_, tint));
        }
    }
    for (const auto& layer : middleLayers_) {
        if (layer && middleHandleImage_) {
            layer->setContents(ex_imageWithOverlayColor(*middleHandleImage_, tint));
        }
    }
}
