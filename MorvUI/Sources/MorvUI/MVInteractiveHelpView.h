// MVInteractiveHelpView: a step-by-step help overlay that a screen lays over its own views. It dims the screen and
// explains one help topic at a time in a yellow bubble (a counter "2/3", the topic's text, Previous and Next, which
// reads Done on the last topic) that stands beside the topic's target view; an elbow line, drawn out leg by leg,
// joins the bubble's edge to the target's centre and ends in a small dot. Next past the last topic, Previous before
// the first, or a tap on the dimmed area hides the overlay.
//
// Topics are plain dictionaries made by the mv_helpTopicWithText functions: "text" (string), "targetView" (a
// reference to a view, or to an MVHelpTargetProviding that names one), "alignment" and "position" (integers; absent
// "position" means 4, right of the target). The overlay holds its targets weakly: a target that has gone, or that
// lies outside every window, counts as none and the bubble is centred.
//
// The view owns its subviews and layers; completions of its animations hold it weakly. Main queue only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Foundation/Value.h"
#include "MorvUI/MVBackdropView.h"
#include "UI/Button.h"
#include "UI/GestureRecognizer.h"
#include "UI/Label.h"
#include "UI/Layer.h"
#include "UI/TextView.h"
#include "UI/View.h"

// An object that a help topic can point at without being a view itself: the overlay points at its view.
class MVHelpTargetProviding {
public:
    virtual ~MVHelpTargetProviding() = default;
    virtual ui::ViewRef view() const = 0;
};

// A topic of `text` (left out when absent) that points at `view`; only when the view is non-null does it hold
// "targetView", "alignment" and "position".
fnd::Dictionary mv_helpTopicWithText(const std::optional<std::string>& text, const ui::ViewRef& view,
                                     std::int64_t alignment, std::int64_t position);
fnd::Dictionary mv_helpTopicWithText(const std::optional<std::string>& text,
                                     const std::shared_ptr<MVHelpTargetProviding>& target, std::int64_t alignment,
                                     std::int64_t position);
// A topic of text alone: the bubble is centred and points nowhere.
fnd::Dictionary mv_helpTopicWithText(const std::optional<std::string>& text);
// The view a topic's "targetView" stands for now; nullptr when it has none, when the object has gone or when it
// names no view.
ui::ViewRef mv_helpTopicTargetView(const fnd::Dictionary& topic);

class MVInteractiveHelpView : public ui::View, public ui::TextViewDelegate, public ui::GestureRecognizerDelegate {
public:
    using LinePointsCompletion = std::function<void(ui::Point start, ui::Point end)>;

    static constexpr double kBubbleWidth = 210;
    static constexpr double kBubbleHeight = 250;
    static constexpr double kButtonBarHeight = 44;
    // The fade in and out of the whole overlay, whatever helpViewAnimationDuration says.
    static constexpr double kFadeDuration = 0.33;

    explicit MVInteractiveHelpView(const ui::Rect& frame = ui::Rect());

    // Topics and options.
    const fnd::Array& helpTopics() const { return helpTopics_; }
    void setHelpTopics(fnd::Array topics) { helpTopics_ = std::move(topics); }
    const std::optional<fnd::Dictionary>& options() const { return options_; }
    // When different from the options held: keeps them and applies "spacing", "viewAnimationDuration" and
    // "lineAnimationSpeed" (each left alone when absent).
    void setOptions(std::optional<fnd::Dictionary> options);
    void prepareWithHelpTopics(fnd::Array topics, std::optional<fnd::Dictionary> options);

    std::int64_t indexForSelectedHelpTopic() const { return index_; }
    const std::optional<std::string>& title() const { return title_; }
    // Fills and places the title label, which stays out of the view tree (the overlay shows no title).
    void setTitle(std::optional<std::string> title);
    std::int64_t helpViewAlignment() const { return helpViewAlignment_; }
    void setHelpViewAlignment(std::int64_t a) { helpViewAlignment_ = a; }
    double interItemSpacing() const { return interItemSpacing_; }
    void setInterItemSpacing(double s) { interItemSpacing_ = s; }
    double helpViewAnimationDuration() const { return helpViewAnimationDuration_; }
    void setHelpViewAnimationDuration(double d) { helpViewAnimationDuration_ = d; }
    // Seconds per 100 points of line drawn or retracted.
    double lineOverlayAnimationSpeed() const { return lineOverlayAnimationSpeed_; }
    void setLineOverlayAnimationSpeed(double s) { lineOverlayAnimationSpeed_ = s; }
    const ui::EdgeInsets& innerBoundsInsets() const { return innerBoundsInsets_; }
    // Moves limitZoneView, when set, onto the zone.
    void setInnerBoundsInsets(const ui::EdgeInsets& insets);
    // The zone that holds the bubble: the bounds less innerBoundsInsets.
    ui::Rect innerBoundsWithBorderInset() const;
    const ui::ViewRef& limitZoneView() const { return limitZoneView_; }
    void setLimitZoneView(ui::ViewRef v) { limitZoneView_ = std::move(v); }
    bool interactionHelpVisible() const { return interactionHelpVisible_; }
    bool hidesLineOverlay() const { return hidesLineOverlay_; }
    // Hides or shows the line and the dot; nothing when the value is unchanged.
    void setHidesLineOverlay(bool hides);
    ui::Point lineOverlayStartPoint() const { return lineStart_; }
    ui::Point lineOverlayEndPoint() const { return lineEnd_; }
    const std::function<void()>& drawLineCompletionBlock() const { return drawLineCompletionBlock_; }
    void setDrawLineCompletionBlock(std::function<void()> block) { drawLineCompletionBlock_ = std::move(block); }

    // Parts of the overlay.
    const ui::ViewRef& containerView() const { return containerView_; }
    const std::shared_ptr<MVGradientBackedView>& helpView() const { return helpView_; }
    const std::shared_ptr<ui::TextView>& textView() const { return textView_; }
    const std::shared_ptr<ui::Button>& previousButton() const { return previousButton_; }
    const std::shared_ptr<ui::Button>& nextButton() const { return nextButton_; }
    const ui::ViewRef& buttonBorderTopView() const { return buttonBorderTopView_; }
    const ui::ViewRef& buttonSeparatorView() const { return buttonSeparatorView_; }
    const std::shared_ptr<ui::Label>& titleLabel() const { return titleLabel_; }
    const ui::ViewRef& titleBorderBottomView() const { return titleBorderBottomView_; }
    const std::shared_ptr<ui::ShapeLayer>& lineOverlayLayer() const { return lineOverlayLayer_; }
    const std::shared_ptr<ui::ShapeLayer>& circleOverlayLayer() const { return circleOverlayLayer_; }
    const std::shared_ptr<ui::TapGestureRecognizer>& singleTapGestureRecognizer() const { return singleTap_; }

    // Showing and stepping. With no topics show, hide and updateHelpViewPosition do nothing but log.
    void showAnimated(bool animated);
    // Hides the overlay and lays out topic 0 again for the next show, retracting its line.
    void hideAnimated(bool animated);
    void nextHelpTopic();
    void previousHelpTopic();
    // Retracts the line, then shows topic `index`, or hides the overlay when the index lies outside the topics.
    void moveHelpViewAtIndex(std::int64_t index);
    // Places bubble, line and dot of the topic on show again, without animation (after the screen's layout changed).
    void updateHelpViewPosition();
    void handleSingleTapGestureRecognizer();

    // Fills and places the bubble for a topic and hands the completion the line's start (on the bubble's edge) and
    // end (the target's centre); both (0, 0) without a target. Animated, the completion runs when the move
    // finished; else before returning. An index outside the topics does nothing.
    void showHelpTopicAtIndex(std::int64_t index, bool animated, LinePointsCompletion completion);

    // The elbow line from s to e in one of its phases: 0 the bare start, 1 the whole elbow, 2 and 3 the
    // horizontal leg only; any other phase is empty. `distance` receives the length of the leg that the phase's
    // step draws (none for other phases).
    static gfx::Path pathForStartPoint(ui::Point s, ui::Point e, double* distance, std::int64_t phase);
    // Draws the line out (hidden false: horizontal leg, then vertical) or retracts it (vertical leg first), each
    // leg over its length times `speed` / 100 seconds; `completion` runs when the second leg is done.
    void drawLineFromPoint(ui::Point s, ui::Point e, double speed, bool hidden, std::function<void()> completion);
    // Calls and clears drawLineCompletionBlock, for a caller that made the view an animation's delegate.
    void animationDidStop(bool finished);

    bool textViewShouldBeginEditing(ui::TextView&) override { return false; }
    // The tap that hides the overlay leaves touches on the bubble's buttons to the buttons.
    bool gestureRecognizerShouldReceiveTouch(ui::GestureRecognizer&, ui::Touch& touch) override;
    void willMoveToSuperview(ui::View* superview) override;
    void layoutSubviews() override;

protected:
    // The height the text view asks for at `width` and an unbounded height, for the text now in it.
    virtual double measuredTextHeight(double width) const;

private:
    // The localised text of the interface kit's bundle.
    static std::string kitString(const std::string& key);
    const fnd::Dictionary* topicAt(std::int64_t index) const;
    void connectDelegates();
    void layoutOverlayLayers();
    // Shows the dot as a disc 6 points across centred on `end`.
    void showDotAt(ui::Point end);

    fnd::Array helpTopics_;
    std::optional<fnd::Dictionary> options_;
    std::int64_t index_ = 0;
    std::optional<std::string> title_;
    std::int64_t helpViewAlignment_ = 2;
    double interItemSpacing_ = 10, helpViewAnimationDuration_ = 0.33, lineOverlayAnimationSpeed_ = 0.3;
    ui::EdgeInsets innerBoundsInsets_{10, 10, 10, 10};
    ui::ViewRef limitZoneView_;
    bool interactionHelpVisible_ = false, hidesLineOverlay_ = false;
    ui::Point lineStart_, lineEnd_;
    std::function<void()> drawLineCompletionBlock_;

    ui::ViewRef containerView_;
    std::shared_ptr<MVGradientBackedView> helpView_;
    std::shared_ptr<ui::TextView> textView_;
    std::shared_ptr<ui::Button> previousButton_, nextButton_;
    ui::ViewRef buttonBorderTopView_, buttonSeparatorView_;
    std::shared_ptr<ui::Label> titleLabel_;
    ui::ViewRef titleBorderBottomView_;
    std::shared_ptr<ui::ShapeLayer> lineOverlayLayer_, circleOverlayLayer_;
    std::shared_ptr<ui::TapGestureRecognizer> singleTap_;
};
