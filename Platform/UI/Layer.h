// Layer: a rectangle in a tree of layers that shows a background, contents, custom drawing, a border and a
// shadow, with rounded corners, clipping, a mask and an opacity. Every animatable property asks the layer's
// delegate (a view, for the layer it backs) and then the current transaction for an action when it changes; an
// animation keeps the model value (what the getters return) apart from the value shown on screen (presentation
// values). ShapeLayer draws a path; GradientLayer a linear gradient. Layers are shared objects (std::shared_ptr);
// a layer owns its sublayers and mask, and knows its superlayer and delegate without owning them. Main queue only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Graphics/Color.h"
#include "Graphics/Context.h"
#include "Graphics/Image.h"
#include "Graphics/Path.h"
#include "UI/Animation.h"
#include "UI/Geometry.h"

namespace ui {

class Layer;
using LayerRef = std::shared_ptr<Layer>;

// What a layer asks of the object it serves (a view): the action for a changing key, custom drawing and layout.
// The layer does not own its delegate; a view outlives the layer's use of it.
class LayerDelegate {
public:
    virtual ~LayerDelegate() = default;
    // nullptr: no opinion, the layer goes on searching; nullAction(): no action at all.
    virtual ActionRef actionForLayer(Layer& layer, const std::string& key);
    // Draws the layer's content in its bounds into a y-down context.
    virtual void drawLayer(Layer& layer, gfx::Context& context);
    virtual bool drawsContent() const { return false; }
    virtual void layoutSublayersOfLayer(Layer& layer);
};

class Layer : public std::enable_shared_from_this<Layer> {
public:
    static LayerRef layer() { return std::make_shared<Layer>(); }
    Layer() = default;
    virtual ~Layer();

    // Geometry. The frame is derived: the bounds placed so that the anchor point lies at the position, under the
    // transform.
    Rect bounds() const { return bounds_; }
    void setBounds(const Rect& r);
    Point position() const { return position_; }
    void setPosition(Point p);
    Point anchorPoint() const { return anchorPoint_; }
    void setAnchorPoint(Point p);
    Transform3D transform() const { return transform_; }
    void setTransform(const Transform3D& t);
    AffineTransform affineTransform() const { return transform_.affine(); }
    void setAffineTransform(const AffineTransform& t) { setTransform(Transform3D::makeAffine(t)); }
    Rect frame() const;
    void setFrame(const Rect& frame);

    // Appearance.
    double opacity() const { return opacity_; }
    void setOpacity(double o);
    bool isHidden() const { return hidden_; }
    void setHidden(bool h) { changeSetting(hidden_, h); }
    bool masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(bool m) { changeSetting(masksToBounds_, m); }
    const std::optional<gfx::Color>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<gfx::Color> c);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double r);
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double w);
    const gfx::Color& borderColor() const { return borderColor_; }
    void setBorderColor(const gfx::Color& c);
    const std::optional<gfx::Color>& shadowColor() const { return shadowColor_; }
    void setShadowColor(std::optional<gfx::Color> c);
    double shadowOpacity() const { return shadowOpacity_; }
    void setShadowOpacity(double o);
    Size shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(Size s);
    double shadowRadius() const { return shadowRadius_; }
    void setShadowRadius(double r);
    const std::optional<gfx::Path>& shadowPath() const { return shadowPath_; }
    void setShadowPath(std::optional<gfx::Path> p) {
        shadowPath_ = std::move(p);
        noteChange();
    }
    // An image drawn over the bounds, below custom drawing.
    const gfx::ImageHandle& contents() const { return contents_; }
    void setContents(gfx::ImageHandle image) {
        contents_ = std::move(image);
        noteChange();
    }
    // A layer whose alpha limits what this layer shows; in this layer's coordinates.
    const LayerRef& mask() const { return mask_; }
    void setMask(LayerRef mask);
    const std::string& name() const { return name_; }
    void setName(std::string n) { name_ = std::move(n); }

    // The tree.
    Layer* superlayer() const { return superlayer_; }
    const std::vector<LayerRef>& sublayers() const { return sublayers_; }
    // Calls `visit` with each sublayer there now, held while it runs (it may add or remove siblings). Walks over
    // the whole tree run every frame: a lone sublayer (a cell's content, a view's label) is held without copying
    // the list.
    template <typename Visit>
    void forEachSublayerHeld(Visit&& visit) const {
        if (sublayers_.size() == 1) {
            const LayerRef only = sublayers_.front();
            visit(*only);
        } else if (!sublayers_.empty()) {
            for (const auto& sub : std::vector<LayerRef>(sublayers_)) {
                visit(*sub);
            }
        }
    }
    void addSublayer(const LayerRef& layer);
    void insertSublayerAtIndex(const LayerRef& layer, std::size_t index);
    void insertSublayerBelow(const LayerRef& layer, const Layer* sibling);
    void insertSublayerAbove(const LayerRef& layer, const Layer* sibling);
    void removeFromSuperlayer();

    LayerDelegate* delegate() const { return delegate_; }
    void setDelegate(LayerDelegate* d) { delegate_ = d; }

    // Drawing and layout requests. setNeedsDisplayInRect asks for part of the bounds only; requests add up until
    // a renderer draws the layer and clears them.
    void setNeedsDisplay();
    void setNeedsDisplayInRect(const Rect& rect);
    bool needsDisplay() const { return needsDisplay_; }
    // Draws the layer's own content (contents, custom drawing) into a y-down context in bounds coordinates; the
    // renderer calls it and clears needsDisplay.
    virtual void drawInContext(gfx::Context& context);
    void clearNeedsDisplay();
    void setNeedsLayout();
    bool needsLayout() const { return needsLayout_; }
    void layoutIfNeeded();
    virtual void layoutSublayers();

    // Coordinates: converts between this layer's bounds space and another layer's of the same tree (null: the
    // root of the tree).
    Point convertPointToLayer(Point p, const Layer* layer) const;
    Point convertPointFromLayer(Point p, const Layer* layer) const;
    Rect convertRectToLayer(const Rect& r, const Layer* layer) const;
    Rect convertRectFromLayer(const Rect& r, const Layer* layer) const;
    // The affine map from bounds space to the superlayer's bounds space, and to the root layer's.
    AffineTransform transformToSuperlayer() const;
    AffineTransform transformToRoot() const;

    // Actions: the delegate's answer; then, unless the transaction disables actions, the layer's own actions
    // dictionary (nullAction() there means none) and the implicit animations of animatable keys.
    ActionRef actionForKey(const std::string& key);
    const std::map<std::string, ActionRef>& actions() const { return actions_; }
    void setActions(std::map<std::string, ActionRef> actions) { actions_ = std::move(actions); }
    static ActionRef defaultActionForKey(const std::string& key);
    // True for the keys that animate.
    virtual bool isAnimatableKey(const std::string& key) const;

    // Animations. Adding under a key already in use stops the earlier animation (not finished).
    void addAnimation(const AnimationRef& animation, const std::string& key);
    void removeAnimationForKey(const std::string& key);
    void removeAllAnimations();
    AnimationRef animationForKey(const std::string& key) const;
    std::vector<std::string> animationKeys() const;
    bool hasRunningAnimations() const;
    // Ends the animations whose time is up (the engine calls it).
    void endFinishedAnimations(double now);
    // The earliest end among the running animations.
    std::optional<double> nextAnimationEnd() const;

    // What a frame renderer compares to tell what changed since its last frame. Serials are unique over all
    // layers, so a new layer at the address of a freed one never matches the freed one's values.
    // changeSerial moves with every change of a property or of the sublayers; displaySerial with each display
    // request. needsDisplayRectSince(serial) is the part of the bounds requested since that display serial, or
    // the whole bounds when a request came in before a renderer cleared them.
    std::uint64_t changeSerial() const { return changeSerial_; }
    std::uint64_t displaySerial() const { return displaySerial_; }
    Rect needsDisplayRectSince(std::uint64_t serial) const;
    // Whether the layer's own drawing changes pixels with a compositing mode other than drawing over (it then
    // draws on a surface of its own, as a backing store would); learnt the first time it draws.
    bool drawsWithCompositingModes() const { return drawsWithCompositingModes_; }
    void setDrawsWithCompositingModes(bool d) { changeSetting(drawsWithCompositingModes_, d); }

    // Counts every change to what any layer shows (properties, sublayers, display and layout requests,
    // animations) for the frame loop of a window host. The change handler runs at the first change after each
    // acknowledgeDisplayChanges(), so a loop that sleeps while nothing changes is woken once, not at every
    // change. Main queue only.
    static std::uint64_t displayChangeCount();
    static void setDisplayChangeHandler(std::function<void()> handler);
    static void acknowledgeDisplayChanges();

    // Properties by key ("bounds", "position", "opacity", "cornerRadius", ...): model and shown values.
    virtual LayerValue valueForKey(const std::string& key) const;
    virtual void setValueForKey(const LayerValue& value, const std::string& key);
    LayerValue presentationValueForKey(const std::string& key) const;
    // While the action of a change runs: the model value the key had before the change (else its value now).
    LayerValue valueBeforeChange(const std::string& key) const {
        auto it = modelBeforeChange_.find(key);
        return it != modelBeforeChange_.end() ? it->second : valueForKey(key);
    }
    // A copy of the layer (no sublayers, no animations) holding the values now on screen.
    LayerRef presentationLayer() const;
    // Offsets added to point-valued keys ("position", ...) in the values shown, never to the model: how a view's
    // motion effects move it with the viewer's offset. Setting them replaces the earlier ones.
    const std::map<std::string, Point>& presentationOffsets() const { return presentationOffsets_; }
    void setPresentationOffsets(std::map<std::string, Point> offsets);
    // A copy of the layer's properties without sublayers, superlayer, delegate or animations.
    virtual LayerRef cloneProperties() const;

protected:
    // Stores a property through its setter path: remembers the value shown before the change for an animation
    // without a start value, then runs the key's action.
    void didChangeKey(const std::string& key, const LayerValue& shownBefore);
    template <typename T> void changeProperty(const std::string& key, T& field, const T& value) {
        if (field == value) {
            return;
        }
        LayerValue before = presentationValueForKey(key);
        modelBeforeChange_[key] = valueForKey(key);
        field = value;
        noteChange();
        didChangeKey(key, before);
        modelBeforeChange_.erase(key);
    }
    // Stores a property that does not animate.
    template <typename T> void changeSetting(T& field, const T& value) {
        if (!(field == value)) {
            field = value;
            noteChange();
        }
    }
    // Records a change of what the layer shows.
    void noteChange();
    static std::uint64_t nextSerial();
    static void noteDisplayChange();

private:
    struct Running {
        std::string key;
        std::shared_ptr<Animation> animation;
        double begin = 0;
        bool finished = false;
        std::function<void()> transactionDone;
    };
    std::optional<LayerValue> shownValue(const Running& r, double now) const;
    void stopRunning(Running r, bool finished);

    Rect bounds_;
    Point position_;
    Point anchorPoint_{0.5, 0.5};
    Transform3D transform_;
    double opacity_ = 1;
    bool hidden_ = false, masksToBounds_ = false;
    std::optional<gfx::Color> backgroundColor_;
    double cornerRadius_ = 0, borderWidth_ = 0;
    gfx::Color borderColor_ = gfx::Color::colorWithRed(0, 0, 0, 1);
    std::optional<gfx::Color> shadowColor_ = gfx::Color::colorWithRed(0, 0, 0, 1);
    double shadowOpacity_ = 0, shadowRadius_ = 3;
    Size shadowOffset_{0, -3};
    std::optional<gfx::Path> shadowPath_;
    gfx::ImageHandle contents_;
    LayerRef mask_;
    std::string name_;
    Layer* superlayer_ = nullptr;
    std::vector<LayerRef> sublayers_;
    LayerDelegate* delegate_ = nullptr;
    std::map<std::string, ActionRef> actions_;
    bool needsDisplay_ = false, needsLayout_ = false, drawsWithCompositingModes_ = false;
    std::uint64_t changeSerial_ = nextSerial(), displaySerial_ = changeSerial_;
    // The display requests since the last clear: the serial before the first of them, and their rectangles'
    // union (nullopt: the whole bounds).
    std::uint64_t displayRequestsSince_ = displaySerial_;
    std::optional<Rect> displayRequestRect_;
    std::vector<Running> running_;
    std::map<std::string, LayerValue> shownBeforeChange_, modelBeforeChange_;
    std::map<std::string, Point> presentationOffsets_;
};

// A layer that fills and strokes a path given in its bounds coordinates.
class ShapeLayer : public Layer {
public:
    static std::shared_ptr<ShapeLayer> layer() { return std::make_shared<ShapeLayer>(); }
    // The path animates only through an action the layer is given ("path" in its actions dictionary or from its
    // delegate); it has no implicit animation.
    const std::optional<gfx::Path>& path() const { return path_; }
    void setPath(std::optional<gfx::Path> p) {
        changeProperty("path", path_, p);
        setNeedsDisplay();
    }
    // Default opaque black; nullopt fills nothing.
    const std::optional<gfx::Color>& fillColor() const { return fillColor_; }
    void setFillColor(std::optional<gfx::Color> c) { changeProperty("fillColor", fillColor_, c); }
    // Default none.
    const std::optional<gfx::Color>& strokeColor() const { return strokeColor_; }
    void setStrokeColor(std::optional<gfx::Color> c) { changeProperty("strokeColor", strokeColor_, c); }
    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double w) { changeProperty("lineWidth", lineWidth_, w); }
    // The part of the path's length that is stroked, as fractions from 0 to 1.
    double strokeStart() const { return strokeStart_; }
    void setStrokeStart(double s) { changeProperty("strokeStart", strokeStart_, s); }
    double strokeEnd() const { return strokeEnd_; }
    void setStrokeEnd(double e) { changeProperty("strokeEnd", strokeEnd_, e); }
    // "nonZero" or "evenOdd".
    const std::string& fillRule() const { return fillRule_; }
    void setFillRule(std::string r) { changeSetting(fillRule_, r); }
    // "butt", "round", "square" / "miter", "round", "bevel".
    const std::string& lineCap() const { return lineCap_; }
    void setLineCap(std::string c) { changeSetting(lineCap_, c); }
    const std::string& lineJoin() const { return lineJoin_; }
    void setLineJoin(std::string j) { changeSetting(lineJoin_, j); }
    const std::vector<double>& lineDashPattern() const { return dash_; }
    void setLineDashPattern(std::vector<double> d) { changeSetting(dash_, d); }

    void drawInContext(gfx::Context& context) override;
    bool isAnimatableKey(const std::string& key) const override;
    LayerValue valueForKey(const std::string& key) const override;
    void setValueForKey(const LayerValue& value, const std::string& key) override;
    LayerRef cloneProperties() const override;

private:
    std::optional<gfx::Path> path_;
    std::optional<gfx::Color> fillColor_ = gfx::Color::colorWithRed(0, 0, 0, 1);
    std::optional<gfx::Color> strokeColor_;
    double lineWidth_ = 1, strokeStart_ = 0, strokeEnd_ = 1;
    std::string fillRule_ = "nonZero", lineCap_ = "butt", lineJoin_ = "miter";
    std::vector<double> dash_;
};

// A layer that fills its bounds with a linear gradient between colours at locations (evenly spread when none
// are given), from a start point to an end point in unit coordinates of the bounds.
class GradientLayer : public Layer {
public:
    static std::shared_ptr<GradientLayer> layer() { return std::make_shared<GradientLayer>(); }
    const std::vector<gfx::Color>& colors() const { return colors_; }
    void setColors(std::vector<gfx::Color> c) {
        colors_ = std::move(c);
        setNeedsDisplay();
    }
    const std::optional<std::vector<double>>& locations() const { return locations_; }
    void setLocations(std::optional<std::vector<double>> l) {
        locations_ = std::move(l);
        setNeedsDisplay();
    }
    Point startPoint() const { return startPoint_; }
    void setStartPoint(Point p) { changeProperty("startPoint", startPoint_, p); }
    Point endPoint() const { return endPoint_; }
    void setEndPoint(Point p) { changeProperty("endPoint", endPoint_, p); }

    void drawInContext(gfx::Context& context) override;
    bool isAnimatableKey(const std::string& key) const override;
    LayerValue valueForKey(const std::string& key) const override;
    void setValueForKey(const LayerValue& value, const std::string& key) override;
    LayerRef cloneProperties() const override;

private:
    std::vector<gfx::Color> colors_;
    std::optional<std::vector<double>> locations_;
    Point startPoint_{0.5, 0}, endPoint_{0.5, 1};
};

} // namespace ui
