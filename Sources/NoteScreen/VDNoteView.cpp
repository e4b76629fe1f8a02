/*
 * Builds the note screen's controls and slides, fades or unfolds them: two bottom panels, a toast,
 * an exit button, a tool row and the pen and eraser options. The visibility setters compare the
 * request with a flag, update the flag at once and then change constraints or alpha, usually in an
 * animation block. A constraint that must move later is stored as an associated value on its view,
 * which lets one helper serve several views. The tool row is built on first use, after the
 * selection container it includes. While an option panel opens, the view registers with its window
 * for events, so that a touch elsewhere folds the panel.
 */
#include "VDNoteView.h"

#include <cfloat>

#include "DeviceAdditions.h"
#include "MorvUI/MVSmallButton.h"
#include "MorvUI/UIViewAdditions.h"
#include "MorvUI/VDAnimatableCornerRadiusView.h"
#include "UI/Application.h"
#include "UI/Event.h"
#include "UI/Font.h"
#include "UI/Image.h"
#include "UI/LayoutGuide.h"
#include "UI/VisualFormat.h"
#include "UI/Window.h"
#include "VDCanvasStylePicker.h"

namespace {

// Associated keys on the row's views and the bottom panels.
constexpr const char* kBottomConstraintKey = "vd_bottom_constraint";
constexpr const char* kWidthConstraintKey = "vd_width_constraint";
// Marks the option buttons, so that touching one does not count as a touch outside the open panel.
constexpr const char* kModalElementKey = "vd_modalElement";

const gfx::Color kWhite = gfx::Color::colorWithWhite(1, 1);

// Stores a constraint on its view under the key; a null constraint clears the slot. Bottom panels
// store strongly, as their constraint is replaced on each move. The tool row and the options store
// weakly, since there the active layout holds the constraint and the slot only has to find it.
void setConstraintValue(ui::View& view, const char* key, const ui::LayoutConstraintRef& constraint, bool strong) {
    if (!constraint) {
        view.setAssociatedValue(key, std::nullopt);
        return;
    }
    fnd::Object::AssociatedValue value;
    if (strong) {
        value.strong = constraint;
    } else {
        value.weak = constraint;
    }
    value.type = typeid(ui::LayoutConstraint);
    view.setAssociatedValue(key, value);
}

// Reads a slot written by setConstraintValue, whether strong or weak. The result is null when the
// slot is empty or a weak constraint has gone, so callers test it. The cast is unchecked: nothing
// but a layout constraint may be stored under these keys.
ui::LayoutConstraintRef constraintValue(const ui::View& view, const char* key) {
    auto slot = view.associatedValue(key);
    if (!slot) {
        return nullptr;
    }
    auto strong = slot->strong ? slot->strong : slot->weak.lock();
    return std::static_pointer_cast<ui::LayoutConstraint>(strong);
}

// Climbs from the view through its superviews, so a touch on the image inside a marked button
// counts as a touch on the button. A null view gives false.
bool isModalElement(const ui::View* view) {
    for (; view; view = view->superview()) {
        auto slot = view->associatedValue(kModalElementKey);
        if (slot && slot->strong && *std::static_pointer_cast<bool>(slot->strong)) {
            return true;
        }
    }
    return false;
}

std::vector<ui::LayoutConstraintRef> format(const std::string& text, const std::map<std::string, double>& metrics,
                                            const std::map<std::string, ui::ViewRef>& views,
                                            std::uint32_t options = 0) {
    return ui::constraintsWithVisualFormat(text, options, metrics, views);
}

// A filled black circle of the diameter on a transparent square of the same side, as a template image.
ui::ImagePtr dotImage(double diameter) {
    auto image = ui::Image::imageWithSize({diameter, diameter}, false, 0, [diameter](gfx::Context& context) {
        context.setFillColor(gfx::Color::colorWithWhite(0, 1));
        context.addPath(gfx::Path::ovalInRect(ui::Rect(0, 0, diameter, diameter)));
        context.fillPath();
    });
    return image ? image->imageWithRenderingMode(ui::ImageRenderingMode::AlwaysTemplate) : nullptr;
}

ui::ImagePtr templateImage(const std::string& name) {
    auto image = ui::Image::imageNamed(name);
    return image ? image->imageWithRenderingMode(ui::ImageRenderingMode::AlwaysTemplate) : nullptr;
}

// The round look shared by the tools and the options.
void makeCircular(MVFlatButton& button, unsigned selectedStyle) {
    // The callers place these buttons by constraints alone; constraints derived from the frame
    // would conflict with them.
    button.setTranslatesAutoresizingMaskIntoConstraints(false);
    button.setCornerRadius(DBL_MAX);
    button.setDisabledColor(gfx::Color::colorWithWhite(0, 0));
    button.setHighlightedStyle(MVFlatButtonStateStyleDarken);
    button.setSelectedStyle(selectedStyle);
    button.imageView()->setContentMode(ui::ContentMode::Center);
}

} // namespace

VDNoteView::VDNoteView(const ui::Rect& frame) : VDNoteView(frame, ex_isiPad()) {}

VDNoteView::VDNoteView(const ui::Rect& frame, bool tablet) : ui::View(frame) {
    commonInit(tablet);
}

VDNoteView::~VDNoteView() = default;

void VDNoteView::commonInit(bool tablet) {
    metrics_ = VDNoteViewMetrics::forDevice(tablet);

    contentView_ = ui::View::make(bounds());
    contentView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    // Starts with the view's own colour; setBackgroundColor passes later changes on.
    contentView_->setBackgroundColor(backgroundColor());
    addSubview(contentView_);

    // Plain stand-by views, so the details panel can be built even if the owner never supplies its
    // own annotation view or tag ribbon.
    annotationView_ = ui::View::make();
    tagRibbonPicker_ = ui::View::make();

    canvasToolPanButton_ = ui::View::make<MVFlatButton>();
    canvasToolEraserButton_ = ui::View::make<MVFlatButton>();
    canvasToolPenButton_ = ui::View::make<MVFlatButton>();
    canvasToolSelectionButton_ = ui::View::make<MVFlatButton>();
    canvasToolSelectionButton_->setAccessibilityIdentifier("axCanvasSelectionButton");
    selectionCommitButton_ = ui::Button::buttonWithType(ui::ButtonType::System);
    selectionStrokeWidthButton_ = ui::Button::buttonWithType(ui::ButtonType::System);
    selectionDeleteButton_ = ui::Button::buttonWithType(ui::ButtonType::System);
    selectionCommitButton_->setImage(templateImage("toolCommitBold"), ui::kControlStateNormal);
    selectionStrokeWidthButton_->setImage(templateImage("toolStrokeWidth"), ui::kControlStateNormal);
    selectionDeleteButton_->setImage(templateImage("toolDelete"), ui::kControlStateNormal);

    // Pen and eraser share the two dot images, 10 and 18 points across; as template images they
    // take their colour from the button.
    auto thin = dotImage(10), thick = dotImage(18);
    eraserThinButton_ = ui::View::make<MVFlatButton>();
    eraserThickButton_ = ui::View::make<MVFlatButton>();
    penThinButton_ = ui::View::make<MVFlatButton>();
    penThickButton_ = ui::View::make<MVFlatButton>();
    penVariableButton_ = ui::View::make<MVFlatButton>();
    eraserThinButton_->setImage(thin, ui::kControlStateNormal);
    penThinButton_->setImage(thin, ui::kControlStateNormal);
    eraserThickButton_->setImage(thick, ui::kControlStateNormal);
    penThickButton_->setImage(thick, ui::kControlStateNormal);
    penVariableButton_->setImage(templateImage("toolStroke"), ui::kControlStateNormal);

    canvasStrokeWidthSlider_ = ui::View::make<ui::Slider>();
    canvasStylePicker_ = VDCanvasStylePicker::picker(ui::Rect());

    toastView_ = ui::Button::buttonWithType(ui::ButtonType::Custom);
    toastView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    toastView_->setContentEdgeInsets({3, 8, 3, 8});
    toastView_->setBackgroundColor(gfx::Color::colorWithWhite(0, 0.8));
    toastView_->layer()->setCornerRadius(3);
    toastView_->titleLabel()->setFont(ui::Font::systemFontOfSize(12));
    toastView_->setTitleColor(kWhite, ui::kControlStateNormal);
    // Starts transparent so that the first animated show fades in from nothing. The exit button
    // below starts the same way.
    toastView_->setAlpha(0);
    toastView_->setUserInteractionEnabled(false);

    exitFullscreenButton_ = ui::View::make<MVFlatButton>();
    exitFullscreenButton_->setTranslatesAutoresizingMaskIntoConstraints(false);
    exitFullscreenButton_->setImage(templateImage("exitFullscreen"), ui::kControlStateNormal);
    exitFullscreenButton_->setCornerRadius(3);
    exitFullscreenButton_->layer()->setBorderWidth(1);
    exitFullscreenButton_->setDisabledColor(gfx::Color::colorWithWhite(0, 0));
    exitFullscreenButton_->setHighlightedStyle(MVFlatButtonStateStyleDarken);
    exitFullscreenButton_->setSelectedStyle(MVFlatButtonStateStyleInvert);
    exitFullscreenButton_->imageView()->setContentMode(ui::ContentMode::Center);
    exitFullscreenButton_->setAlpha(0);
}

// Takes effect only until the details panel is first built, because that step adds the current
// view to the panel and ties it with constraints. Later calls and null views are ignored.
void VDNoteView::setAnnotationView(ui::ViewRef view) {
    if (!noteDetailsView_ && view) {
        annotationView_ = std::move(view);
    }
}

// Follows the same rule as setAnnotationView: the ribbon is fixed once the details panel exists.
void VDNoteView::setTagRibbonPicker(ui::ViewRef view) {
    if (!noteDetailsView_ && view) {
        tagRibbonPicker_ = std::move(view);
    }
}

// Null until the details panel has been built and moved for the first time.
ui::LayoutConstraintRef VDNoteView::noteDetailsViewBottomConstraint() const {
    return noteDetailsView_ ? constraintValue(*noteDetailsView_, kBottomConstraintKey) : nullptr;
}

// The order is the row's order from left to right, and the first and last entries also mark the
// ends of the span that gets centred. The selection button is represented by its container, which
// is null until buildSelectionContainer has run.
std::vector<ui::ViewRef> VDNoteView::canvasToolElements() const {
    return {canvasToolPanButton_, selectionContainer_, canvasToolPenButton_, canvasToolEraserButton_};
}

// Listed from the tool outwards: the first option sits nearest the tool when the panel is
// unfolded.
std::vector<std::shared_ptr<MVFlatButton>> VDNoteView::penOptionButtons() const {
    return {penThinButton_, penThickButton_, penVariableButton_};
}

std::vector<std::shared_ptr<MVFlatButton>> VDNoteView::eraserOptionButtons() const {
    return {eraserThinButton_, eraserThickButton_};
}

void VDNoteView::setBarTintColor(std::optional<gfx::Color> color) {
    // The copy into the field must come first, since the next line moves the colour away.
    barTintColor_ = color;
    canvasStylePicker_->setBarTintColor(std::move(color));
}

void VDNoteView::setBackgroundColor(std::optional<gfx::Color> color) {
    // The comparison looks at this view's colour only, so a colour set directly on the content
    // view is not overwritten by a repeated call.
    if (color == backgroundColor()) {
        return;
    }
    ui::View::setBackgroundColor(color);
    if (contentView_) {
        contentView_->setBackgroundColor(color);
    }
}

// ---- Bottom panels, toast and exit button ----

void VDNoteView::changeVisibilityOfBottomView(const ui::ViewRef& panel, bool visible, bool animated,
                                              const std::function<void(const ui::ViewRef&)>& configure,
                                              Completion completion) {
    // One vertical constraint places the panel: shown, its bottom lies on this view's bottom;
    // hidden, its top lies there. The method swaps that constraint and lets a layout pass make the
    // move. Whether the panel was attached is read before addSubview, because it decides both the
    // call to configure and the animation options further down.
    const bool hadSuperview = panel->superview() != nullptr;
    if (visible) {
        if (!hadSuperview) {
            addSubview(panel);
            // A panel still attached from an unfinished hide keeps the constraints it already has,
            // so configure runs only for a newly added one.
            if (configure) {
                configure(panel);
            }
        }
        if (animated) {
            // Start just below the bottom edge.
            auto start = panel->topAnchor().constraintEqualToAnchor(bottomAnchor());
            if (auto previous = constraintValue(*panel, kBottomConstraintKey)) {
                previous->setActive(false);
                // Clearing the slot keeps the general swap below from finding this constraint
                // again.
                setConstraintValue(*panel, kBottomConstraintKey, nullptr, true);
            }
            start->setActive(true);
            // Laid out at once, outside the animation, to give the slide a starting point. The
            // start constraint must then go before the final one comes: with both active, top and
            // bottom would be tied to the same edge and the panel squeezed to zero height.
            layoutIfNeeded();
            start->setActive(false);
        }
    }
    if (auto previous = constraintValue(*panel, kBottomConstraintKey)) {
        previous->setActive(false);
    }
    auto constraint = visible ? panel->bottomAnchor().constraintEqualToAnchor(bottomAnchor())
                              : panel->topAnchor().constraintEqualToAnchor(bottomAnchor());
    constraint->setActive(true);
    // Kept strongly so that the next move can find this constraint and switch it off.
    setConstraintValue(*panel, kBottomConstraintKey, constraint, true);

    // Without animation the panel leaves immediately and completion runs before this method
    // returns. No layout is forced, so a shown panel gets its place in the next layout pass.
    if (!animated) {
        if (!visible) {
            panel->removeFromSuperview();
        }
        if (completion) {
            completion(true);
        }
        return;
    }
    // Weak references keep a running animation from prolonging the life of the view or the panel.
    std::weak_ptr<ui::View> weakSelf = sharedView();
    std::weak_ptr<ui::View> weakPanel = panel;
    auto layout = [weakSelf] {
        if (auto self = weakSelf.lock()) {
            self->layoutIfNeeded();
        }
    };
    auto done = [weakPanel, visible, completion](bool finished) {
        auto panel = weakPanel.lock();
        // A hide that was cut short leaves the panel attached, because a newer show may already be
        // using it.
        if (!visible && finished && panel) {
            panel->removeFromSuperview();
        }
        if (completion) {
            completion(finished);
        }
    };
    // A panel that was already attached may be in the middle of a slide, so the new animation
    // starts from where it is now.
    const std::uint32_t options = hadSuperview ? std::uint32_t{ui::kAnimationOptionBeginFromCurrentState} : 0u;
    if (visible) {
        // Showing uses a spring with damping 0.7, which can overshoot slightly; hiding is a plain
        // ease that ends exactly below the edge.
        ui::View::animateWithDuration(0.38, 0, 0.7, 0, options, layout, done);
    } else {
        ui::View::animateWithDuration(0.28, 0, options | ui::kAnimationOptionCurveEaseInOut, layout, done);
    }
}

// Shared by both bottom panels; the flag is the caller's own field. It changes before the slide
// starts, so a repeated request during the slide is treated as done and its completion gets true
// at once. The edge handler hears true only before an animated show, and false at the end of any
// change.
void VDNoteView::setSlidingPanelVisible(bool& flag, const ui::ViewRef& panel, bool visible, bool animated,
                                        AlongSide alongSide, Completion completion,
                                        std::function<void(bool)> edgeHandler) {
    if (flag == visible) {
        if (completion) {
            completion(true);
        }
        return;
    }
    flag = visible;
    if (visible && animated && edgeHandler) {
        edgeHandler(true);
    }
    auto configure = [alongSide](const ui::ViewRef& bottomView) {
        // These constraints refer to the superview, so they can only be made once the panel has
        // been added; that is why they live in configure.
        ui::LayoutConstraint::activateConstraints(format("H:|-0-[bottomView]-0-|", {}, {{"bottomView", bottomView}}));
        if (alongSide) {
            alongSide();
        }
    };
    changeVisibilityOfBottomView(panel, visible, animated, configure, [edgeHandler, completion](bool finished) {
        if (edgeHandler) {
            edgeHandler(false);
        }
        if (completion) {
            completion(finished);
        }
    });
}

// Builds the details panel on the first real change and keeps it for later ones. From then on the
// annotation view and the ribbon can no longer be replaced.
void VDNoteView::setNoteDetailsVisible(bool visible, bool animated, AlongSide alongSide, Completion completion) {
    if (noteDetailsVisible_ != visible && !noteDetailsView_) {
        noteDetailsView_ = ui::View::make();
        noteDetailsView_->setTranslatesAutoresizingMaskIntoConstraints(false);
        tagRibbonPicker_->setTranslatesAutoresizingMaskIntoConstraints(false);
        annotationView_->setTranslatesAutoresizingMaskIntoConstraints(false);
        noteDetailsView_->addSubview(annotationView_);
        noteDetailsView_->addSubview(tagRibbonPicker_);
        // The panel has no height of its own: the ribbon takes 44 points and the annotation view
        // adds its height, so an annotation view of 200 points makes a panel of 244.
        const std::map<std::string, double> metrics{{"TAGS_RIBBON_OFFSET", 0}, {"TAGS_RIBBON_HEIGHT", 44}};
        const std::map<std::string, ui::ViewRef> views{{"_tagRibbonPicker", tagRibbonPicker_},
                                                       {"_annotationView", annotationView_}};
        ui::LayoutConstraint::activateConstraints(format("H:|-0-[_tagRibbonPicker]-0-|", metrics, views));
        // The alignment options tie the left and right edges of both views together, so the
        // annotation view gets the ribbon's width without a horizontal format of its own.
        ui::LayoutConstraint::activateConstraints(
            format("V:|-0-[_tagRibbonPicker(==TAGS_RIBBON_HEIGHT)]-TAGS_RIBBON_OFFSET-[_annotationView]-0-|", metrics,
                   views, ui::kLayoutFormatAlignAllLeft | ui::kLayoutFormatAlignAllRight));
    }
    // Hiding a panel that was never shown passes a null view here. That works because flag and
    // request are then equal and the helper returns before it uses the panel.
    setSlidingPanelVisible(noteDetailsVisible_, noteDetailsView_, visible, animated, std::move(alongSide),
                           std::move(completion), annotationBottomEdgeHandler_);
}

void VDNoteView::setCanvasStylePickerVisible(bool visible, bool animated, AlongSide alongSide, Completion completion) {
    if (canvasStylePickerVisible_ != visible) {
        canvasStylePicker_->setTranslatesAutoresizingMaskIntoConstraints(false);
    }
    // The handler is stored in the slide's completion, so it holds the picker weakly.
    std::weak_ptr<VDCanvasStylePicker> picker = canvasStylePicker_;
    setSlidingPanelVisible(canvasStylePickerVisible_, canvasStylePicker_, visible, animated, std::move(alongSide),
                           std::move(completion), [picker](bool edgeVisible) {
                               if (auto strong = picker.lock()) {
                                   strong->setBottomEdgeViewVisible(edgeVisible);
                               }
                           });
}

namespace {

// Fades a view that is added while shown and removed once hidden; `stillHidden` says, when a fade out ends,
// whether no later show has claimed the view meanwhile.
void fadeOverlayView(const ui::ViewRef& view, bool visible, bool animated, std::function<bool()> stillHidden) {
    if (!animated) {
        view->setAlpha(visible ? 1 : 0);
        // Nothing can come between the request and the removal here, so stillHidden is not asked.
        if (!visible) {
            view->removeFromSuperview();
        }
        return;
    }
    std::weak_ptr<ui::View> weak = view;
    ui::View::animateWithDuration(
        0.28,
        [weak, visible] {
            if (auto v = weak.lock()) {
                v->setAlpha(visible ? 1 : 0);
            }
        },
        [weak, stillHidden = std::move(stillHidden)](bool finished) {
            auto v = weak.lock();
            if (finished && v && stillHidden()) {
                v->removeFromSuperview();
            }
        });
}

} // namespace

// Toast and exit button share this method. The flag comes as a pointer to member, so the end of a
// fade can read its current value through a weak reference instead of a value captured at the
// start. The place function receives the top offset and returns the constraints for the view,
// which is already attached by then.
void VDNoteView::setTopChromeVisible(bool VDNoteView::*flag, const ui::ViewRef& chrome, bool visible, bool animated,
                                     const std::function<std::vector<ui::LayoutConstraintRef>(double top)>& place) {
    if (this->*flag == visible) {
        return;
    }
    this->*flag = visible;
    if (visible) {
        addSubview(chrome);
        // Below the bars of the controller that shows this view (none: the view's own top).
        double top = 0;
        if (auto* controller = ex_viewController(*this)) {
            top = ex_topLayoutGuideLength(*controller);
        }
        ui::LayoutConstraint::activateConstraints(place(top));
        // Layout is asked for before the fade starts, so that it does not become part of the
        // animation.
        chrome->layoutIfNeeded();
    }
    std::weak_ptr<VDNoteView> weakSelf = std::static_pointer_cast<VDNoteView>(sharedView());
    fadeOverlayView(chrome, visible, animated, [weakSelf, flag] {
        auto self = weakSelf.lock();
        // True only if this view still exists and no show has come since; otherwise the faded view
        // stays attached.
        return self && !((*self).*flag);
    });
}

void VDNoteView::setToastVisible(bool visible, bool animated) {
    setTopChromeVisible(&VDNoteView::toastVisible_, toastView_, visible, animated, [this](double top) {
        // The gap of 8 points is added to the bar height: with a top of 64 the toast begins at 72.
        return std::vector<ui::LayoutConstraintRef>{
            toastView_->topAnchor().constraintEqualToAnchor(topAnchor(), top + 8),
            toastView_->centerXAnchor().constraintEqualToAnchor(centerXAnchor())};
    });
}

void VDNoteView::setExitFullscreenButtonVisible(bool visible, bool animated) {
    setTopChromeVisible(
        &VDNoteView::exitFullscreenButtonVisible_, exitFullscreenButton_, visible, animated, [this](double top) {
            auto& button = *exitFullscreenButton_;
            // The trailing constraint is written from this view to the button, so a positive
            // constant moves the button inwards. The button is a square of 34 points, its height
            // following its width.
            return std::vector<ui::LayoutConstraintRef>{
                button.topAnchor().constraintEqualToAnchor(topAnchor(), top + metrics_.bottomOffset),
                trailingAnchor().constraintEqualToAnchor(button.trailingAnchor(), metrics_.bottomOffset),
                button.widthAnchor().constraintEqualToConstant(34),
                button.heightAnchor().constraintEqualToAnchor(button.widthAnchor())};
        });
}

// ---- Tool row ----

void VDNoteView::prepareCanvasTools() {
    // Set before the row is laid out, because updateCanvasToolCenterXConstraint does nothing until
    // it is true. The selection container must exist by now, as the loop uses it without a check.
    canvasToolsPrepared_ = true;
    canvasToolPanButton_->setImage(templateImage("toolMove"), ui::kControlStateNormal);
    canvasToolSelectionButton_->setImage(templateImage("toolSelect"), ui::kControlStateNormal);
    canvasToolPenButton_->setImage(templateImage("toolPen2"), ui::kControlStateNormal);
    canvasToolEraserButton_->setImage(templateImage("toolErase3"), ui::kControlStateNormal);

    const double height = metrics_.buttonSize;
    ui::ViewRef previous;
    for (const auto& element : canvasToolElements()) {
        element->setTranslatesAutoresizingMaskIntoConstraints(false);
        // The selection container is not a flat button and skips this; buildSelectionContainer has
        // given it its border, and its corner radius follows the mode.
        if (auto button = std::dynamic_pointer_cast<MVFlatButton>(element)) {
            makeCircular(*button, MVFlatButtonStateStyleInvert);
            button->layer()->setBorderWidth(1);
        }
        addSubview(element);
        double width = height;
        if (element == selectionContainer_) {
            width = metrics_.selectionToolWidthForMode(canvasSelectionMode());
        }
        // The negative bottom offset parks the element outside the view. With a button size of 44
        // its bottom lies 44 points below the view's bottom, so its top just touches the edge.
        const std::map<std::string, double> metrics{{"ITEM_HEIGHT", height},
                                                    {"ITEMS_INTRA_OFFSET", metrics_.buttonIntraInset},
                                                    {"ITEM_WIDTH", width},
                                                    {"ITEMS_BOTTOM_OFFSET", -metrics_.buttonSize}};
        std::map<std::string, ui::ViewRef> views{{"canvasElement", element}};
        auto widthConstraints = format("H:[canvasElement(==ITEM_WIDTH)]", metrics, views);
        auto bottomConstraints = format("V:[canvasElement]-ITEMS_BOTTOM_OFFSET-|", metrics, views);
        auto heightConstraints = format("V:[canvasElement(==ITEM_HEIGHT)]", metrics, views);
        ui::LayoutConstraint::activateConstraints(widthConstraints);
        ui::LayoutConstraint::activateConstraints(bottomConstraints);
        ui::LayoutConstraint::activateConstraints(heightConstraints);
        // Kept so that later changes only need a new constant: the width follows the selection
        // mode, the bottom offset the row's visibility.
        setConstraintValue(*element, kWidthConstraintKey, widthConstraints.front(), false);
        setConstraintValue(*element, kBottomConstraintKey, bottomConstraints.front(), false);
        // Elements are tied only to their left neighbour; the row as a whole gets its horizontal
        // place from the centring constraint after the loop.
        if (previous) {
            views["previousCanvasElement"] = previous;
            ui::LayoutConstraint::activateConstraints(
                format("H:[previousCanvasElement]-ITEMS_INTRA_OFFSET-[canvasElement]", metrics, views));
        }
        previous = element;
    }
    updateCanvasToolCenterXConstraint();
    // The eraser flag is normally false here, so this inserts the eraser options in their folded
    // state. The pen options are inserted on their first show.
    updateCanvasEraserOptionsAnimated(false);
    // Settles the row below the edge, so that the first animated show has a place to rise from.
    layoutIfNeeded();
}

// Raises or lowers the whole tool row, building it on the first change. Each element moves by a
// new constant on its stored bottom constraint, and when animated the elements follow one another
// with a short delay.
void VDNoteView::setCanvasToolsVisible(bool visible, bool animated, AlongSide alongSide, Completion completion) {
    if (canvasToolsVisible_ == visible) {
        if (completion) {
            completion(true);
        }
        return;
    }
    canvasToolsVisible_ = visible;
    // The container is one of the row's elements, so it has to be built before prepareCanvasTools
    // goes through them.
    if (!selectionContainer_) {
        updateCanvasSelectionToolContainerViewAnimated(false);
    }
    if (!canvasToolsPrepared_) {
        prepareCanvasTools();
    }
    // With a button size of 44 and a bottom offset of 20, the constant is 20 when shown and -44
    // when hidden, which is the parked position from prepareCanvasTools.
    const double constant = visible ? metrics_.bottomOffset : -metrics_.buttonSize;
    const auto elements = canvasToolElements();
    if (!animated) {
        for (const auto& element : elements) {
            element->setHidden(!visible);
            if (auto bottom = constraintValue(*element, kBottomConstraintKey)) {
                bottom->setConstant(constant);
            }
        }
        if (completion) {
            completion(true);
        }
        return;
    }
    // Interaction stays off until the last element's completion turns it on again. This call and
    // that one must remain paired, or the application would stop responding to touches.
    ui::Application::sharedApplication().beginIgnoringInteractionEvents();
    std::weak_ptr<ui::View> weakSelf = sharedView();
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const auto& element = elements[i];
        if (visible) {
            element->setHidden(false);
        }
        std::weak_ptr<ui::View> weakElement = element;
        // Each element has its own animation and runs this block, so alongSide is called once per
        // element and must tolerate repetition.
        auto animations = [weakSelf, weakElement, constant, alongSide] {
            auto self = weakSelf.lock();
            auto element = weakElement.lock();
            if (!self || !element) {
                return;
            }
            if (auto bottom = constraintValue(*element, kBottomConstraintKey)) {
                bottom->setConstant(constant);
            }
            self->layoutIfNeeded();
            if (alongSide) {
                alongSide();
            }
        };
        const bool last = i + 1 == elements.size();
        auto done = [weakElement, visible, last, completion](bool finished) {
            if (auto element = weakElement.lock(); element && !visible) {
                element->setHidden(true);
            }
            // The last element has the longest delay, so its end stands for the end of the row.
            // This part does not depend on the element still existing, which keeps the interaction
            // calls balanced.
            if (last) {
                ui::Application::sharedApplication().endIgnoringInteractionEvents();
                if (completion) {
                    completion(finished);
                }
            }
        };
        // The first element starts at once and the fourth after three stagger delays.
        const double delay = kVDCanvasToolStaggerDelay * static_cast<double>(i);
        if (visible) {
            ui::View::animateWithDuration(kVDCanvasToolShowDuration, delay, kVDCanvasToolShowDamping, 0, 0, animations,
                                          done);
        } else {
            ui::View::animateWithDuration(kVDCanvasToolHideDuration, delay, ui::kAnimationOptionCurveEaseInOut,
                                          animations, done);
        }
    }
}

// The mode is an index: 0 shows the selection button, 1 the action row, 2 the stroke width slider.
// It is stored first because the container update reads it back. The container is built here if it
// does not exist yet.
void VDNoteView::setCanvasSelectionMode(unsigned mode, bool animated) {
    if (mode == canvasSelectionMode_.get()) {
        return;
    }
    canvasSelectionMode_.set(mode);
    updateCanvasSelectionToolContainerViewAnimated(animated);
}

// Puts the selection button, the action row and the stroke width slider on top of one another in a
// single rounded container. They all stay in place from then on;
// updateCanvasSelectionToolContainerViewAnimated picks the visible one by alpha.
void VDNoteView::buildSelectionContainer() {
    selectionContainer_ = ui::View::make<VDAnimatableCornerRadiusView>();
    selectionContainer_->setTranslatesAutoresizingMaskIntoConstraints(false);
    // The action row keeps its fixed width whatever the container's width is, so anything that
    // reaches beyond the rounded shape must be cut off.
    selectionContainer_->setClipsToBounds(true);
    selectionContainer_->layer()->setBorderWidth(1);
    selectionContainer_->layer()->setBorderColor(tintColor());

    auto& button = *canvasToolSelectionButton_;
    makeCircular(button, MVFlatButtonStateStyleNone);
    button.setInvertedTintColor(gfx::Color::colorWithWhite(0, 0));
    button.setSelectedColor(kWhite);
    // The container is filled with the tint while the selection tool is chosen, so its white image stands out.
    std::weak_ptr<VDNoteView> weakSelf = std::static_pointer_cast<VDNoteView>(sharedView());
    // The initial option asks for a first call right away, which gives the container its colour
    // before any selection change. The container therefore has to exist before this line.
    selectionButtonObservation_ = button.selectedProperty().observe(
        {.initial = true, .oldValue = false, .newValue = true}, nullptr, [weakSelf](const fnd::Change<bool>& change) {
            auto self = weakSelf.lock();
            if (!self || !self->selectionContainer_) {
                return;
            }
            const bool selected = change.newValue.value_or(false);
            self->selectionContainer_->setBackgroundColor(selected ? self->tintColor() : kWhite);
        });

    selectionActionsView_ = ui::View::make();
    selectionActionsView_->setBackgroundColor(kWhite);
    auto separator = ui::View::make();
    separator->setBackgroundColor(tintColor());
    for (const ui::ViewRef& view : std::vector<ui::ViewRef>{selectionDeleteButton_, selectionStrokeWidthButton_,
                                                            separator, selectionCommitButton_}) {
        view->setTranslatesAutoresizingMaskIntoConstraints(false);
        selectionActionsView_->addSubview(view);
    }
    const std::map<std::string, ui::ViewRef> actionViews{
        {"_canvasSelectionActionDeleteButton", selectionDeleteButton_},
        {"_canvasSelectionActionStrokeWidthButton", selectionStrokeWidthButton_},
        {"separatorView", separator},
        {"_canvasSelectionActionCommitButton", selectionCommitButton_}};
    // Only the delete button is pinned to the row's top and bottom; the others follow it through
    // the alignment options of the next format.
    ui::LayoutConstraint::activateConstraints(
        format("V:|-0-[_canvasSelectionActionDeleteButton]-0-|", {}, actionViews));
    ui::LayoutConstraint::activateConstraints(
        format("H:|-2-[_canvasSelectionActionDeleteButton]-0-[_canvasSelectionActionStrokeWidthButton]-2-"
               "[separatorView(==1.)]-0-[_canvasSelectionActionCommitButton]-0-|",
               {}, actionViews, ui::kLayoutFormatAlignAllTop | ui::kLayoutFormatAlignAllBottom));
    // Equal widths share what the gaps and the separator leave: 2 + 2 + 1 points are taken, so a
    // row of 155 points gives each button 50.
    ui::LayoutConstraint::activateConstraints(
        {selectionStrokeWidthButton_->widthAnchor().constraintEqualToAnchor(selectionDeleteButton_->widthAnchor()),
         selectionCommitButton_->widthAnchor().constraintEqualToAnchor(selectionDeleteButton_->widthAnchor())});
    for (const ui::ViewRef& view :
         std::vector<ui::ViewRef>{selectionDeleteButton_, selectionStrokeWidthButton_, selectionCommitButton_}) {
        // Required priority keeps the images from being squeezed below their natural width.
        view->setContentCompressionResistancePriority(ui::kLayoutPriorityRequired,
                                                      ui::LayoutConstraintAxis::Horizontal);
    }

    strokeWidthView_ = ui::View::make();
    strokeWidthView_->setBackgroundColor(kWhite);
    canvasStrokeWidthSlider_->setTranslatesAutoresizingMaskIntoConstraints(false);
    strokeWidthView_->addSubview(canvasStrokeWidthSlider_);
    const std::map<std::string, ui::ViewRef> sliderViews{{"_canvasStrokeWidthSlider", canvasStrokeWidthSlider_}};
    ui::LayoutConstraint::activateConstraints(format("H:|-[_canvasStrokeWidthSlider]-|", {}, sliderViews));
    ui::LayoutConstraint::activateConstraints(format("V:|-0-[_canvasStrokeWidthSlider]-0-|", {}, sliderViews));

    // A width of 0 marks a view that fills the container, as the slider does. The other two keep a
    // fixed width and stay centred, so their contents do not shift against each other while the
    // container's width animates.
    const std::vector<std::pair<ui::ViewRef, double>> embedded{{canvasToolSelectionButton_, metrics_.buttonSize},
                                                               {selectionActionsView_, metrics_.selectionExpandedWidth},
                                                               {strokeWidthView_, 0}};
    for (const auto& [view, width] : embedded) {
        view->setTranslatesAutoresizingMaskIntoConstraints(false);
        selectionContainer_->addSubview(view);
        const std::map<std::string, ui::ViewRef> views{{"embeddedView", view}};
        const std::map<std::string, double> metrics{{"WIDTH", width}};
        ui::LayoutConstraint::activateConstraints(format("V:|-0-[embeddedView]-0-|", metrics, views));
        if (width == 0) {
            ui::LayoutConstraint::activateConstraints(format("H:|-0-[embeddedView]-0-|", metrics, views));
        } else {
            ui::LayoutConstraint::activateConstraints(
                {view->centerXAnchor().constraintEqualToAnchor(selectionContainer_->centerXAnchor())});
            ui::LayoutConstraint::activateConstraints(format("H:[embeddedView(==WIDTH)]", metrics, views));
        }
    }
}

// Brings the container and the row in line with the current mode. An unanimated change runs the
// same block with a duration of 0, so there is a single path to maintain. It may run before the
// row exists, which is how setCanvasToolsVisible gets the container built.
void VDNoteView::updateCanvasSelectionToolContainerViewAnimated(bool animated) {
    if (!selectionContainer_) {
        buildSelectionContainer();
    }
    const unsigned mode = canvasSelectionMode();
    std::weak_ptr<VDNoteView> weakSelf = std::static_pointer_cast<VDNoteView>(sharedView());
    ui::View::animateWithDuration(
        animated ? kVDSelectionModeDuration : 0, 0, 0,
        [weakSelf, mode] {
            auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            const std::vector<ui::ViewRef> embedded{self->canvasToolSelectionButton_, self->selectionActionsView_,
                                                    self->strokeWidthView_};
            // The order of the list has to match the mode values; a mode above 2 would leave all
            // three views transparent.
            for (std::size_t i = 0; i < embedded.size(); ++i) {
                embedded[i]->setAlpha(i == mode ? 1 : 0);
            }
            // Follows the same colour rule as the observer on the selection button, but only in
            // mode 0; the actions and the slider need a white ground.
            const bool filled = mode == 0 && self->canvasToolSelectionButton_->isSelected();
            self->selectionContainer_->setBackgroundColor(filled ? self->tintColor() : kWhite);
            const double toolAlpha = mode == 0 ? 1 : 0;
            // The other tools are made transparent rather than removed, so the chain of
            // constraints between neighbours stays whole.
            self->canvasToolPanButton_->setAlpha(toolAlpha);
            self->canvasToolPenButton_->setAlpha(toolAlpha);
            self->canvasToolEraserButton_->setAlpha(toolAlpha);
            self->selectionContainer_->setCornerRadius(mode == 0 ? VDAnimatableCornerRadiusView::kCapsuleCornerRadius
                                                                 : 8);
            // Before the row is prepared there is no width constraint to change;
            // prepareCanvasTools then takes the width for the mode current at that time.
            if (self->canvasToolsPrepared_) {
                if (auto width = constraintValue(*self->selectionContainer_, kWidthConstraintKey)) {
                    width->setConstant(self->metrics_.selectionToolWidthForMode(mode));
                }
            }
            self->updateCanvasToolCenterXConstraint();
            // Comes after the changes to width and centring, and inside the block, so that the
            // resulting movement is animated with the rest.
            if (auto* superview = self->selectionContainer_->superview()) {
                superview->layoutIfNeeded();
            }
        },
        nullptr);
}

// Centres the whole row in mode 0 and the selection container alone in the other modes. An
// invisible guide spans the row for this: four elements of 44 with gaps of 10 are 206 points wide,
// so in a view of 320 the row starts at 57.
void VDNoteView::updateCanvasToolCenterXConstraint() {
    if (!canvasToolsPrepared_) {
        return;
    }
    // The guide is made once and reused; only its constraints are replaced on later calls.
    if (!canvasToolGuide_) {
        canvasToolGuide_ = std::make_shared<ui::LayoutGuide>();
        addLayoutGuide(canvasToolGuide_);
    }
    const auto elements = canvasToolElements();
    std::vector<ui::LayoutConstraintRef> constraints{
        canvasToolGuide_->leadingAnchor().constraintEqualToAnchor(elements.front()->leadingAnchor()),
        canvasToolGuide_->trailingAnchor().constraintEqualToAnchor(elements.back()->trailingAnchor()),
        canvasToolGuide_->bottomAnchor().constraintEqualToAnchor(bottomAnchor()),
        canvasToolGuide_->heightAnchor().constraintEqualToConstant(1)};
    if (canvasSelectionMode() == 0) {
        constraints.push_back(canvasToolGuide_->centerXAnchor().constraintEqualToAnchor(centerXAnchor()));
    } else {
        constraints.push_back(selectionContainer_->centerXAnchor().constraintEqualToAnchor(centerXAnchor()));
    }
    // The old set must go before the new one is activated, since centring the row and centring the
    // container at the same time would conflict. On the first call the old set is empty.
    ui::LayoutConstraint::deactivateConstraints(canvasToolGuideConstraints_);
    canvasToolGuideConstraints_ = std::move(constraints);
    ui::LayoutConstraint::activateConstraints(canvasToolGuideConstraints_);
}

// ---- Option panels ----

void VDNoteView::updateCanvasOptionsVisibility(bool visible, const std::shared_ptr<MVFlatButton>& tool,
                                               const std::vector<std::shared_ptr<MVFlatButton>>& options,
                                               bool animated) {
    // Without a superview the tool row has not been built, and the method does nothing beyond this
    // check. The options are inserted on the first call that finds a host.
    ui::View* host = tool->superview();
    // The options are inserted together, so the first one answers for all of them.
    if (host && !options.front()->superview()) {
        ui::ViewRef below = tool;
        for (const auto& option : options) {
            makeCircular(*option, MVFlatButtonStateStyleNone);
            option->setAlpha(0);
            option->setAssociatedValue(kModalElementKey,
                                       fnd::Object::AssociatedValue{std::make_shared<bool>(true), {}, typeid(bool)});
            // Lying beneath the tool, the options appear to come out from behind it.
            host->insertSubviewBelowSubview(option, tool.get());
            const std::map<std::string, double> metrics{{"ITEM_SIZE", metrics_.buttonSize}};
            const std::map<std::string, ui::ViewRef> views{{"canvasElement", option}};
            ui::LayoutConstraint::activateConstraints(format("H:[canvasElement(==ITEM_SIZE)]", metrics, views));
            ui::LayoutConstraint::activateConstraints(format("V:[canvasElement(==ITEM_SIZE)]", metrics, views));
            // The negative constant folds the stack: with a size of 44 and the lower button's top
            // at 500, the option's bottom lies at 544, so it covers that button exactly. Each
            // option hangs on the one before it, the first on the tool.
            auto bottom = below->topAnchor().constraintEqualToAnchor(option->bottomAnchor(), -metrics_.buttonSize);
            ui::LayoutConstraint::activateConstraints(
                {option->centerXAnchor().constraintEqualToAnchor(tool->centerXAnchor()), bottom});
            setConstraintValue(*option, kBottomConstraintKey, bottom, false);
            below = option;
        }
        // Settles the folded position before the animation, so that a first show unfolds from the
        // tool.
        host->layoutIfNeeded();
    }
    if (!host) {
        return;
    }
    std::vector<std::weak_ptr<MVFlatButton>> weakOptions(options.begin(), options.end());
    std::weak_ptr<ui::View> weakHost = host->sharedView();
    // All options get the same gap, and the movement adds up along the chain. Going from -44 to 8
    // lifts each option 52 points against the one below it, so the third rises by 156.
    const double gap = VDOptionPanelGap(metrics_, visible);
    auto animations = [weakOptions, weakHost, visible, gap] {
        for (const auto& weak : weakOptions) {
            if (auto option = weak.lock()) {
                option->setAlpha(visible ? 1 : 0);
                if (auto bottom = constraintValue(*option, kBottomConstraintKey)) {
                    bottom->setConstant(gap);
                }
            }
        }
        if (auto host = weakHost.lock()) {
            host->layoutIfNeeded();
        }
    };
    if (visible) {
        ui::View::animateWithDuration(animated ? kVDOptionUnfoldDuration : 0, 0, kVDOptionUnfoldDamping, 0, 0,
                                      animations, nullptr);
    } else {
        // An unanimated change again uses a duration of 0 rather than a separate path.
        ui::View::animateWithDuration(animated ? kVDOptionFoldDuration : 0, 0, 0, animations, nullptr);
    }
}

// Takes the wanted state from the flag, so the flag has to be updated before this is called.
void VDNoteView::updateCanvasEraserOptionsAnimated(bool animated) {
    updateCanvasOptionsVisibility(canvasEraserOptionsVisible_, canvasToolEraserButton_, eraserOptionButtons(),
                                  animated);
}

void VDNoteView::updateCanvasPenOptionsAnimated(bool animated) {
    updateCanvasOptionsVisibility(canvasPenOptionsVisible_, canvasToolPenButton_, penOptionButtons(), animated);
}

void VDNoteView::setOptionPanelVisible(bool& flag, bool visible, bool animated, bool pen) {
    if (flag == visible) {
        return;
    }
    // Set before the update below, which reads the field behind this reference.
    flag = visible;
    if (pen) {
        updateCanvasPenOptionsAnimated(animated);
    } else {
        updateCanvasEraserOptionsAnimated(animated);
    }
    setEventCaptureActive(visible);
}

void VDNoteView::setCanvasEraserOptionsVisible(bool visible, bool animated) {
    setOptionPanelVisible(canvasEraserOptionsVisible_, visible, animated, false);
}

void VDNoteView::setCanvasPenOptionsVisible(bool visible, bool animated) {
    setOptionPanelVisible(canvasPenOptionsVisible_, visible, animated, true);
}

// ---- Event capture ----

void VDNoteView::setEventCaptureActive(bool active) {
    ui::Window* current = window();
    // Outside a window there is nowhere to register, and leaving one has already cleared the
    // registration in willMoveToWindow.
    if (!current) {
        return;
    }
    if (active) {
        vd_setEventCaptureDelegate(*current, std::static_pointer_cast<VDNoteView>(sharedView()));
    } else {
        vd_setEventCaptureDelegate(*current, nullptr);
    }
}

void VDNoteView::willMoveToWindow(ui::Window* newWindow) {
    if (!newWindow) {
        // The move has not happened yet, so window() still gives the window being left; afterwards
        // it could no longer be reached from here.
        if (ui::Window* current = window()) {
            vd_setEventCaptureDelegate(*current, nullptr);
        }
    }
    ui::View::willMoveToWindow(newWindow);
}

// Claims a touch that begins outside the option buttons while a panel is open, and folds the panel
// in answer. Other events, later phases of a touch and touches on an option are left alone. The
// tool buttons carry no mark, so a touch on one of them folds the panel as well.
bool VDNoteView::shouldCaptureEvent(ui::Event& event) {
    if (!canvasEraserOptionsVisible_ && !canvasPenOptionsVisible_) {
        return false;
    }
    if (event.type() != ui::Event::Type::Touches || event.allTouches().empty()) {
        return false;
    }
    // Only the first touch of the event decides; further fingers are not examined.
    const auto& touch = event.allTouches().front();
    if (touch->phase() != ui::TouchPhase::Began) {
        return false;
    }
    // A beginning touch has no view yet: the window finds it by hit testing on delivery, as here.
    ui::View* view = touch->view().get();
    if (!view) {
        if (ui::Window* target = window()) {
            view = target->hitTest(touch->windowLocation(), &event);
        }
    }
    if (isModalElement(view)) {
        return false;
    }
    // Both panels are asked to close without checking which is open, since the setter returns at
    // once for the one already hidden.
    setCanvasEraserOptionsVisible(false, true);
    setCanvasPenOptionsVisible(false, true);
    return true;
}
