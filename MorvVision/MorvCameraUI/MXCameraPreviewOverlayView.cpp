/*
 * Turns ready-made view state into three kinds of output: grid changes ask for a redraw, focus
 * changes ask for a layout pass, and outline, overlay and trace changes go straight to shape
 * layers. Apart from the focus centre, the setters here return early on an unchanged value, so
 * repeated frames of data cost little. Layers and the preview image view are made on demand and
 * dropped when their data goes; the layers are inserted directly below the focus indicator, which
 * the constructor therefore adds first. Overlay strokes live in a container that carries the
 * tracking transform, so their width is corrected for its scale.
 */
#include "MXCameraPreviewOverlayView.h"

#include <cmath>

#include "BundleAdditions.h"
#include "EXDebug.h"
#include "Graphics/Context.h"
#include "UI/Screen.h"

namespace {

const char* const kCameraResourceBundle = "MorvCameraResources.ios";

// A focus image of the camera resource bundle (the file for the screen's scale first); null when the bundle or the
// file is missing.
ui::ImagePtr focusImageNamed(const std::string& name) {
    auto bundle = ex_bundleNamed(kCameraResourceBundle);
    return bundle ? ui::Image::imageNamed(name, bundle) : nullptr;
}

// Runs `changes` in one transaction without implicit animations: what a per-frame update changes must not glide.
template <typename F> void withoutActions(F&& changes) {
    ui::Transaction::begin();
    ui::Transaction::setDisableActions(true);
    changes();
    ui::Transaction::commit();
}

} // namespace

MXCameraPreviewOverlayView::MXCameraPreviewOverlayView(const ui::Rect& frame) : ui::View(frame) {
    // The grid is drawn for the bounds, so a new size redraws it.
    setContentMode(ui::ContentMode::Redraw);
    // The grid covers only thin strips, so the view must be composited with what lies behind it.
    setOpaque(false);
    focusView_ = std::make_shared<ui::ImageView>(ui::Rect());
    focusView_->setAutoresizingMask(ui::kAutoresizingNone);
    // Hidden by hand, because setFocusViewVisible(false) below finds the field already false and
    // returns without touching the view.
    focusView_->setHidden(true);
    addSubview(focusView_);
    setGridVisible(false);
    setFocusViewCenter({0, 0});
    setFocusViewVisible(false);
    // The field starts at 0, so passing 1 gets past the equality check and loads the small image.
    setFocusViewStyle(1);
    trackingTransform_ = ui::Transform3D::identity();
}

// ---- Grid ---------------------------------------------------------------------------------------------------

void MXCameraPreviewOverlayView::setGridVisible(bool visible) {
    if (visible != gridVisible_) {
        gridVisible_ = visible;
        setNeedsDisplay();
    }
}

void MXCameraPreviewOverlayView::setGridStyle(unsigned style) {
    if (style != gridStyle_) {
        gridStyle_ = style;
        setNeedsDisplay();
    }
}

// Every line is a light strip one point thick with a dark strip of thickness p along both long
// sides, so it shows on bright and dark pictures alike. Light and dark go to separate lists
// because drawRect fills each list with one colour.
MXCameraPreviewOverlayView::GridRects MXCameraPreviewOverlayView::gridRects(unsigned style, const ui::Rect& rect,
                                                                            const ui::Rect& bounds, double p) {
    GridRects g;
    if (style == 0) {
        const double W = rect.width(), H = rect.height();
        // Two points are set aside for the two lines, and the rest is split into three whole-point
        // cells. For W = 320, cw is round(318 / 3) = 106, so lines stand at x = 106 and 213 and
        // the cells start at 0, 107 and 214.
        const double cw = std::round((W - 2) / 3), ch = std::round((H - 2) / 3);
        for (double y : {ch, 2 * ch + 1}) {
            g.light.emplace_back(0, y, W, 1);
            for (double edge : {y - p, y + 1}) {
                // The dark edges run only along the cells, with a one-point gap where each
                // vertical light line passes.
                for (double x : {0.0, cw + 1, 2 * cw + 2}) {
                    g.dark.emplace_back(x, edge, cw, p);
                }
            }
        }
        // Vertical lines in three pieces, leaving out the horizontal lines they cross.
        for (double x : {cw, 2 * cw + 1}) {
            // With H = 480, ch is 159 and the pieces are 0 to 159, 160 to 319 and 320 to 480. The
            // gaps at 159 and 319 belong to the horizontal lines: the fill is translucent, so
            // painting a crossing twice would make it brighter.
            const double light[3][2] = {{0, ch}, {ch + 1, 2 * ch + 1}, {2 * ch + 2, 3 * ch + 3}};
            for (const auto& piece : light) {
                g.light.emplace_back(x, piece[0], 1, piece[1] - piece[0]);
            }
            // The second and third pieces start p further down than the light ones, past the dark
            // edge under the horizontal line.
            const double dark[3][2] = {{0, ch - p}, {ch + 1 + p, 2 * ch + 1}, {2 * ch + 2 + p, 3 * ch + 2 + 2 * p}};
            for (double edge : {x - p, x + 1}) {
                for (const auto& piece : dark) {
                    g.dark.emplace_back(edge, piece[0], p, piece[1] - piece[0]);
                }
            }
        }
    } else if (style == 1) {
        const double W = bounds.width(), H = bounds.height();
        // One line (1), its two dark edges (2p) and a gap of 78 make up the step; at p = 0.5 that
        // is 80.
        const double step = 79 + 2 * p;
        const auto wholeStep = static_cast<long long>(step);
        // The remainder places the first line so that stepping down reaches the middle of the
        // view. With H = 568 and p = 0.5, 284 % 80 = 44, less 0.5 gives 43.5; three steps later a
        // line covers 283.5 to 284.5, centred on 284. At p = 1 there is no half-point shift. The
        // modulo needs whole numbers, hence the truncated step.
        double y = static_cast<double>(static_cast<long long>(H / 2) % wholeStep) - (p < 1 ? p : 0);
        for (; y < H; y += step) {
            g.light.emplace_back(0, y, W, 1);
            g.dark.emplace_back(0, y - p, W, p);
            g.dark.emplace_back(0, y + 1, W, p);
        }
    }
    return g;
}

void MXCameraPreviewOverlayView::drawRect(const ui::Rect& rect) {
    if (!gridVisible_) {
        return;
    }
    gfx::Context* context = gfx::currentContext();
    if (!context) {
        return;
    }
    // The thickness of one device pixel in points, 0.5 on a screen of scale 2.
    const double p = 1 / ui::Screen::mainScreen()->scale();
    const GridRects grid = gridRects(gridStyle_, rect, bounds(), p);
    context->saveGState();
    // Style 1 yields lines for the whole bounds whatever part is being redrawn, so the clip keeps
    // the fills inside the requested part. The saved state is restored below so neither clip nor
    // colour outlives this call.
    context->clipToRect(rect);
    context->setFillColor(gfx::Color::colorWithWhite(1, 0.3));
    for (const auto& r : grid.light) {
        context->fillRect(r);
    }
    context->setFillColor(gfx::Color::colorWithWhite(0, 0.3));
    for (const auto& r : grid.dark) {
        context->fillRect(r);
    }
    context->restoreGState();
}

// ---- Focus indicator ----------------------------------------------------------------------------------------

void MXCameraPreviewOverlayView::setFocusViewStyle(unsigned style) {
    if (style == focusViewStyle_) {
        return;
    }
    // The value is stored even for a style without an image of its own, in which case the current
    // image stays.
    focusViewStyle_ = style;
    if (style == 2) {
        focusView_->setImage(focusImageNamed("cameraFocusLarge"));
    } else if (style == 1) {
        focusView_->setImage(focusImageNamed("cameraFocusSmall"));
    }
    // The indicator's frame is derived from the image size, so a new image needs a new layout.
    setNeedsLayout();
}

// Only records the point; layoutSubviews places the indicator around it, so several changes before
// the next layout pass cost one placement.
void MXCameraPreviewOverlayView::setFocusViewCenter(ui::Point center) {
    focusViewCenter_ = center;
    setNeedsLayout();
}

void MXCameraPreviewOverlayView::setFocusViewVisible(bool visible, bool animated) {
    if (visible == focusViewVisible_) {
        return;
    }
    focusViewVisible_ = visible;
    focusView_->setHidden(!visible);
    if (!animated) {
        return;
    }
    if (visible) {
        // Repeats without reversing: the indicator fades to 0.4 and jumps back, a blink every 0.2 s.
        auto focus = focusView_;
        ui::View::animateWithDuration(
            0.2, 0, ui::kAnimationOptionRepeat, [focus] { focus->setAlpha(0.4); }, nullptr);
    } else {
        // A repeating animation never ends by itself, so it is removed here. The animation block
        // has also left the alpha at 0.4, and without the reset the indicator would be dim when
        // next shown.
        focusView_->layer()->removeAllAnimations();
        focusView_->setAlpha(1);
    }
}

// ---- Page outline -------------------------------------------------------------------------------------------

void MXCameraPreviewOverlayView::insertBelowFocusView(const ui::LayerRef& layer) {
    // Each new layer lands right under the focus indicator and therefore above those inserted
    // earlier: the stacking follows the order of creation. The focus view must already be a
    // subview.
    this->layer()->insertSublayerBelow(layer, focusView_->layer().get());
}

// The two outline layers exist exactly while the detector is visible, and other methods test
// frontLayer_ for that. Hiding drops the layers but keeps the corners, so showing again starts
// from the last ones given.
void MXCameraPreviewOverlayView::setObjectDetectorVisible(bool visible, bool /*animated*/) {
    if (visible == objectDetectorVisible_) {
        return;
    }
    objectDetectorVisible_ = visible;
    if (!visible) {
        frontLayer_->removeFromSuperlayer();
        bottomLayer_->removeFromSuperlayer();
        frontLayer_.reset();
        bottomLayer_.reset();
        return;
    }
    // Every later change of the outline's path glides to the new corners.
    auto glide = ui::BasicAnimation::animationWithKeyPath("path");
    glide->setTimingFunction(ui::TimingFunction::linear());
    glide->setDuration(0.2);
    const std::map<std::string, ui::ActionRef> actions{{"path", glide}};

    frontLayer_ = ui::ShapeLayer::layer();
    frontLayer_->setLineWidth(1.0);
    frontLayer_->setStrokeColor(gfx::Color::colorWithWhite(1, 0.8));
    frontLayer_->setFillColor(gfx::Color::colorWithWhite(1, 0.075));
    frontLayer_->setShadowOffset({0, 0});
    frontLayer_->setShadowOpacity(1.0);
    frontLayer_->setShadowColor(gfx::Color::colorWithRed(0.369, 0.659, 0.243, 1));
    frontLayer_->setShadowRadius(2.0);
    // Starts transparent and is raised to 1 only once the path is set and both layers are in the
    // tree.
    frontLayer_->setOpacity(0);
    frontLayer_->setActions(actions);

    // The same outline twice: the green glow is laid down two times over.
    bottomLayer_ = ui::ShapeLayer::layer();
    bottomLayer_->setLineWidth(frontLayer_->lineWidth());
    bottomLayer_->setStrokeColor(frontLayer_->strokeColor());
    bottomLayer_->setFillColor(frontLayer_->fillColor());
    bottomLayer_->setShadowOffset(frontLayer_->shadowOffset());
    bottomLayer_->setShadowOpacity(frontLayer_->shadowOpacity());
    bottomLayer_->setShadowColor(frontLayer_->shadowColor());
    bottomLayer_->setShadowRadius(frontLayer_->shadowRadius());
    bottomLayer_->setOpacity(frontLayer_->opacity());
    bottomLayer_->setActions(actions);

    layoutDectectedObjectLayers();
    // Bottom first: the front layer then goes between it and the focus indicator.
    insertBelowFocusView(bottomLayer_);
    insertBelowFocusView(frontLayer_);
    withoutActions([&] {
        frontLayer_->setOpacity(1);
        bottomLayer_->setOpacity(1);
    });
}

void MXCameraPreviewOverlayView::setDetectedObjectCoordinates(std::shared_ptr<const std::vector<ui::Point>> corners) {
    if (corners == corners_) {
        return;
    }
    // Taking a null pointer is allowed; the layout call then does nothing and the last outline
    // stays drawn. Hiding the detector is what removes it.
    corners_ = std::move(corners);
    layoutDectectedObjectLayers();
}

// Called on new corners, on showing the detector and on every layout pass. It returns without a
// change when the layers are absent or fewer than four corners are known. The assignments are
// deliberately not wrapped in withoutActions, which would suppress the glide between outlines.
void MXCameraPreviewOverlayView::layoutDectectedObjectLayers() {
    if (!frontLayer_ || !corners_ || corners_->size() < 4) {
        return;
    }
    const auto& c = *corners_;
    gfx::Path outline;
    outline.moveTo(c[0]);
    outline.lineTo(c[1]);
    outline.lineTo(c[2]);
    outline.lineTo(c[3]);
    outline.close();
    frontLayer_->setPath(outline);
    bottomLayer_->setPath(frontLayer_->path());
}

// ---- Overlay paths ------------------------------------------------------------------------------------------

void MXCameraPreviewOverlayView::setOverlayVisible(bool visible, bool updateLayers) {
    if (visible == overlayVisible_) {
        return;
    }
    overlayVisible_ = visible;
    // To change several values with one update, pass false and call updateOverlayLayers
    // afterwards. Relying on the last setter to update is not enough: if its value is unchanged,
    // it returns before this point.
    if (updateLayers) {
        updateOverlayLayers();
    }
}

void MXCameraPreviewOverlayView::setOverlayPaths(const std::vector<gfx::Path>& paths, bool updateLayers) {
    // Compares the paths by value, so an equal list in another vector counts as unchanged.
    if (paths == overlayPaths_) {
        return;
    }
    overlayPaths_ = paths;
    if (updateLayers) {
        updateOverlayLayers();
    }
}

void MXCameraPreviewOverlayView::setOverlayTrackingTransform(const ui::Transform3D& transform, bool updateLayers) {
    if (transform == trackingTransform_) {
        return;
    }
    // Stored even without an update; the container and the stroke width pick it up in the next
    // updateOverlayLayers.
    trackingTransform_ = transform;
    if (updateLayers) {
        updateOverlayLayers();
    }
}

// Strokes are drawn inside the transformed container and scaled along with it, so the width is
// divided by that scale beforehand. A transform that doubles sizes maps the unit step to length 2,
// giving 0.75, which shows as 1.5. Measuring the length with hypot makes rotation irrelevant, and
// the centre serves as the sample because a perspective scales differently across the view. The
// transform must not shrink the step to nothing.
double MXCameraPreviewOverlayView::overlayLineWidth(const ui::Transform3D& transform, const ui::Rect& bounds) {
    const ui::Point c{bounds.midX(), bounds.midY()};
    const ui::Point a = transform.apply(c), b = transform.apply({c.x + 1, c.y});
    return 1.5 / std::hypot(b.x - a.x, b.y - a.y);
}

// Works in a fixed order: container geometry, stroke width and transform, one layer per path, then
// the values of each layer. It can be called at any time and repeated, since each step compares
// with what is already set.
void MXCameraPreviewOverlayView::updateOverlayLayers() {
    const ui::Rect viewBounds = layer()->bounds();
    if (!overlayContainer_) {
        overlayContainer_ = ui::Layer::layer();
        // A layer's transform acts around its anchor point. With the anchor at the top left
        // instead of the centre, the tracking transform applies to coordinates measured from the
        // view's corner, and the position is simply the bounds' origin.
        overlayContainer_->setAnchorPoint({0, 0});
        insertBelowFocusView(overlayContainer_);
    }
    // The container covers the view; its bounds and position are compared apart from the tracking transform,
    // which would otherwise make its frame differ at every update.
    const ui::Rect containerBounds(0, 0, viewBounds.width(), viewBounds.height());
    if (overlayContainer_->bounds() != containerBounds || overlayContainer_->position() != viewBounds.origin) {
        withoutActions([&] {
            overlayContainer_->setBounds(containerBounds);
            overlayContainer_->setPosition(viewBounds.origin);
        });
    }

    const double width = overlayLineWidth(trackingTransform_, viewBounds);
    // The logged number is the inverse of the scale: 0.5 for a transform that doubles sizes.
    EXLogVerbose("Overlay scaling: %f", width / 1.5);
    if (overlayContainer_->transform() != trackingTransform_) {
        withoutActions([&] { overlayContainer_->setTransform(trackingTransform_); });
        overlayContainer_->removeAllAnimations();
    }

    const std::size_t paths = overlayPaths_.size();
    // Layer i belongs to path i. Existing layers are reused and only the difference is removed
    // from or added to the end: going from 5 paths to 3 drops the last two layers.
    while (overlayLayers_.size() > paths) {
        overlayLayers_.back()->removeFromSuperlayer();
        overlayLayers_.pop_back();
    }
    while (overlayLayers_.size() < paths) {
        auto shape = ui::ShapeLayer::layer();
        shape->setStrokeColor(gfx::Color::colorWithRed(0.0, 0.848, 1.0, 1));
        // Alpha 0 keeps the inside of the path clear, so only the stroke shows.
        shape->setFillColor(gfx::Color::colorWithWhite(0, 0));
        shape->setLineCap("round");
        overlayLayers_.push_back(shape);
        overlayContainer_->addSublayer(shape);
    }

    // Compare before assigning: an unchanged frame of data changes no layer.
    withoutActions([&] {
        // Hiding keeps the layers and their paths at opacity 0, so showing the overlay again
        // changes only the opacity.
        const double opacity = overlayVisible_ ? 1 : 0;
        for (std::size_t i = 0; i < paths; ++i) {
            auto& shape = overlayLayers_[i];
            // The layers are children of the container, so their frame starts at (0, 0) and not at
            // the view's bounds origin.
            if (shape->frame() != containerBounds) {
                shape->setFrame(containerBounds);
            }
            if (shape->lineWidth() != width) {
                shape->setLineWidth(width);
            }
            if (shape->opacity() != opacity) {
                shape->setOpacity(opacity);
            }
            // A newly made layer has no path yet, so that is tested before the path is
            // dereferenced.
            if (!shape->path() || *shape->path() != overlayPaths_[i]) {
                shape->setPath(overlayPaths_[i]);
            }
        }
    });
}

// ---- Tracking trace and preview image -----------------------------------------------------------------------

void MXCameraPreviewOverlayView::setTrackingTracePath(std::optional<gfx::Path> path) {
    if (path == tracePath_) {
        return;
    }
    tracePath_ = std::move(path);
    // No path means no layer: it is removed here and built anew, directly under the focus
    // indicator, when a path comes back.
    if (!tracePath_) {
        if (traceLayer_) {
            traceLayer_->removeFromSuperlayer();
            traceLayer_.reset();
        }
        return;
    }
    if (!traceLayer_) {
        traceLayer_ = ui::ShapeLayer::layer();
        traceLayer_->setLineWidth(1.0);
        traceLayer_->setStrokeColor(gfx::Color::colorWithRed(1, 0, 1, 1));
        traceLayer_->setFillColor(gfx::Color::colorWithWhite(1, 0));
        traceLayer_->setOpacity(1);
        traceLayer_->setLineJoin("round");
        insertBelowFocusView(traceLayer_);
    }
    // The path is replaced at once, so the trace keeps up with frequent updates instead of
    // animating behind them.
    withoutActions([&] { traceLayer_->setPath(tracePath_); });
}

void MXCameraPreviewOverlayView::setPreviewImage(ui::ImagePtr image) {
    if (image == previewImage_) {
        return;
    }
    previewImage_ = std::move(image);
    if (previewImage_) {
        if (!previewImageView_) {
            previewImageView_ = std::make_shared<ui::ImageView>(ui::Rect());
            // The flexible size makes the image view follow the view's bounds after the frame is
            // set once, which is why layoutSubviews leaves it alone.
            previewImageView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
            previewImageView_->setHidden(false);
            previewImageView_->setAlpha(1);
            previewImageView_->setFrame(bounds());
            // Index 0 puts the image behind the focus indicator and the other subviews.
            insertSubviewAtIndex(previewImageView_, 0);
        }
        previewImageView_->setImage(previewImage_);
    } else if (previewImageView_) {
        previewImageView_->setImage(nullptr);
        previewImageView_->removeFromSuperview();
        previewImageView_.reset();
    }
}

// ---- Layout -------------------------------------------------------------------------------------------------

void MXCameraPreviewOverlayView::layoutSubviews() {
    ui::View::layoutSubviews();
    // Without an image the size is zero and the indicator collapses to an empty frame at its
    // centre.
    const ui::Size size = focusView_->image() ? focusView_->image()->size() : ui::Size{};
    // Rounding keeps the image on whole points: an image 75 wide centred at x = 100 would start at
    // 62.5 and is placed at 63.
    focusView_->setFrame(ui::Rect(std::round(focusViewCenter_.x - size.width / 2),
                                  std::round(focusViewCenter_.y - size.height / 2), size.width, size.height));
    layoutDectectedObjectLayers();
}
