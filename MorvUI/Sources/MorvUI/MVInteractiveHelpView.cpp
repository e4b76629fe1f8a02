/*
 * Lays a dimming overlay over a screen and steps through help topics, each shown in a bubble
 * joined to its target by an elbow line and a dot. A step is a chain of completions:
 * moveHelpViewAtIndex retracts the old line, showHelpTopicAtIndex fills and places the bubble and
 * hands on the line's two ends, drawLineFromPoint grows the new line and showDotAt finishes it.
 * index_, lineStart_ and lineEnd_ carry the state from one step to the next. Topics must be set
 * before the overlay is shown, and the view must be held by a shared pointer, since the
 * completions reach it through weak references.
 */
#include "MorvUI/MVInteractiveHelpView.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>

#include "BundleAdditions.h"
#include "EXDebug.h"
#include "Localization.h"
#include "MorvUI/MVParallaxMotionEffect.h"
#include "UI/Screen.h"
#include "UI/Window.h"

namespace {

constexpr const char* kTargetKey = "targetView";
constexpr const char* kTargetIdKey = "helpTargetId";

gfx::Color rgb(double r, double g, double b) {
    return gfx::Color::colorWithRed(r / 255, g / 255, b / 255, 1);
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3, whatever rounding mode is set.
double roundHelpHalfAway(double v) {
    return std::round(v);
}

// The thickness of the hairlines in points: a screen of scale 2 gives 0.5.
double pixel() {
    return 1 / ui::Screen::mainScreen()->scale();
}

// Targets of topics. A topic is a plain value, so it names its target by a number; the table holds the objects
// weakly, so a topic never keeps a screen's view alive. Main queue only, like the overlay.
struct TargetEntry {
    // One of the two pointers is filled for each entry; the other stays empty and therefore reads
    // as expired.
    std::weak_ptr<ui::View> view;
    std::weak_ptr<MVHelpTargetProviding> provider;
};

std::map<std::int64_t, TargetEntry>& targets() {
    static std::map<std::int64_t, TargetEntry> table;
    return table;
}

// Numbers are counted up and not reused, so a topic whose entry was swept finds nothing instead of
// another topic's target. Each call makes an entry of its own, even for a view that is already in
// the table.
fnd::Value registerTarget(TargetEntry entry) {
    static std::int64_t next = 1;
    auto& table = targets();
    // Dead entries are swept on each registration, which keeps the table from growing with every
    // topic ever made. Both pointers have to be expired: the unused one is so from the start, and
    // testing for either alone would drop live targets.
    std::erase_if(table, [](const auto& item) { return item.second.view.expired() && item.second.provider.expired(); });
    const std::int64_t id = next++;
    table[id] = std::move(entry);
    return fnd::Dictionary{{kTargetIdKey, id}};
}

fnd::Dictionary topicWithTarget(const std::optional<std::string>& text, fnd::Value target, std::int64_t alignment,
                                std::int64_t position) {
    fnd::Dictionary topic;
    if (text) {
        topic["text"] = *text;
    }
    topic[kTargetKey] = std::move(target);
    topic["alignment"] = alignment;
    topic["position"] = position;
    return topic;
}

// The text as the bubble shows it: control characters other than line breaks and tabs become spaces, so that
// they neither draw as boxes nor break the layout.
std::string printable(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        // The cast matters where char is signed: the bytes of a multi-byte UTF-8 character, all
        // 0x80 or above, would be negative there and pass for control characters. With it such
        // text stays whole, while "a\rb" becomes "a b".
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\n' && c != '\t') || u == 0x7f) {
            c = ' ';
        }
    }
    return out;
}

// The dot at the target: the square (e.x - 3, e.y - 3, 6, 6) rounded by its full width, a disc.
gfx::Path dotPath(ui::Point end) {
    gfx::Path dot;
    dot.addArc(end, 3, 0, 2 * M_PI, true);
    dot.close();
    return dot;
}

// UTF-16 units of an ASCII text (the counter).
std::size_t units(const std::string& ascii) {
    // Bytes equal UTF-16 units only for ASCII, as in "12/30" with 5 of each; the topic's own text
    // must not be measured this way.
    return ascii.size();
}

} // namespace

fnd::Dictionary mv_helpTopicWithText(const std::optional<std::string>& text, const ui::ViewRef& view,
                                     std::int64_t alignment, std::int64_t position) {
    if (!view) {
        return mv_helpTopicWithText(text);
    }
    // The table keeps only a weak reference, so something else must own the view for as long as
    // the topic should point at it.
    return topicWithTarget(text, registerTarget({view, {}}), alignment, position);
}

fnd::Dictionary mv_helpTopicWithText(const std::optional<std::string>& text,
                                     const std::shared_ptr<MVHelpTargetProviding>& target, std::int64_t alignment,
                                     std::int64_t position) {
    if (!target) {
        return mv_helpTopicWithText(text);
    }
    return topicWithTarget(text, registerTarget({{}, target}), alignment, position);
}

fnd::Dictionary mv_helpTopicWithText(const std::optional<std::string>& text) {
    fnd::Dictionary topic;
    if (text) {
        topic["text"] = *text;
    }
    return topic;
}

ui::ViewRef mv_helpTopicTargetView(const fnd::Dictionary& topic) {
    auto it = topic.find(kTargetKey);
    if (it == topic.end()) {
        return nullptr;
    }
    // A target value that holds no integer number counts as no target, like a missing one.
    const auto* id = it->second[kTargetIdKey].getInteger();
    if (!id) {
        return nullptr;
    }
    // The entry may be gone although the topic still carries its number, because a later
    // registration sweeps expired targets.
    auto entry = targets().find(*id);
    if (entry == targets().end()) {
        return nullptr;
    }
    if (auto view = entry->second.view.lock()) {
        return view;
    }
    if (auto provider = entry->second.provider.lock()) {
        // The provider is asked at each lookup, so it may name another view from one showing to
        // the next, or none.
        return provider->view();
    }
    return nullptr;
}

// ---- Building ---------------------------------------------------------------------------------------------------

MVInteractiveHelpView::MVInteractiveHelpView(const ui::Rect& frame) : ui::View(frame) {
    const gfx::Color black = gfx::Color::colorWithWhite(0, 1);
    const gfx::Color deepYellow = rgb(254, 204, 44);
    setBackgroundColor(gfx::Color::colorWithWhite(0, 0.3));
    // The overlay starts out hidden; showAnimated reveals it.
    setHidden(true);

    containerView_ = ui::View::make(bounds());
    containerView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    // The motion effect sits on the container and not on the bubble, so bubble, line and dot shift
    // together and the line stays attached to the bubble.
    containerView_->addMotionEffect(MVParallaxMotionEffect::parallaxEffectWithAmplitude(28));
    addSubview(containerView_);

    helpView_ = ui::View::make<MVGradientBackedView>(ui::Rect(0, 0, kBubbleWidth, kBubbleHeight));
    helpView_->setBackgroundColor(gfx::Color::colorWithRed(1, 1, 0, 1));
    helpView_->layer()->setCornerRadius(7);
    helpView_->gradientLayer().setColors({rgb(255, 218, 88), deepYellow});
    containerView_->addSubview(helpView_);

    titleLabel_ = ui::View::make<ui::Label>();
    titleLabel_->setFont(ui::Font::systemFontOfSize(12));

    textView_ = ui::View::make<ui::TextView>();
    textView_->setFont(ui::Font::systemFontOfSize(14));
    textView_->setBackgroundColor(gfx::Color::colorWithWhite(0, 0));
    // The bubble explains; it is never edited (the delegate refuses as well, once the view is shared).
    textView_->setEditable(false);
    helpView_->addSubview(textView_);

    titleBorderBottomView_ = ui::View::make(ui::Rect(0, 34, kBubbleWidth, pixel()));
    titleBorderBottomView_->setBackgroundColor(black);
    buttonBorderTopView_ = ui::View::make(ui::Rect(0, kBubbleHeight - kButtonBarHeight, kBubbleWidth, pixel()));
    buttonBorderTopView_->setBackgroundColor(black);
    helpView_->addSubview(buttonBorderTopView_);

    circleOverlayLayer_ = ui::ShapeLayer::layer();
    circleOverlayLayer_->setFillColor(deepYellow);
    lineOverlayLayer_ = ui::ShapeLayer::layer();
    // A shape layer fills an open path as if it were closed, so a fill colour would paint the
    // triangle between the line's start, corner and end.
    lineOverlayLayer_->setFillColor(std::nullopt);
    lineOverlayLayer_->setStrokeColor(deepYellow);
    lineOverlayLayer_->setLineWidth(2);
    // Every change of the line's path animates over the duration of the transaction it is made in.
    lineOverlayLayer_->setActions({{"path", ui::BasicAnimation::animationWithKeyPath("")}});
    containerView_->layer()->addSublayer(circleOverlayLayer_);
    containerView_->layer()->addSublayer(lineOverlayLayer_);
    // The shapes' paths are in the container's coordinates; the layers cover it, as drawing keeps to a layer's bounds.
    layoutOverlayLayers();

    // The handler captures the bare pointer: a shared one would let the view keep itself alive
    // through its own recogniser.
    singleTap_ = std::make_shared<ui::TapGestureRecognizer>(
        [this](ui::GestureRecognizer&) { handleSingleTapGestureRecognizer(); });
    containerView_->addGestureRecognizer(singleTap_);

    previousButton_ = ui::Button::buttonWithType(ui::ButtonType::System);
    previousButton_->setTitle(kitString("help_button_previous"), ui::kControlStateNormal);
    previousButton_->setTitleColor(black, ui::kControlStateNormal);
    previousButton_->addTarget(
        nullptr, [this](ui::Control&, ui::Event*) { previousHelpTopic(); }, ui::kControlEventTouchUpInside);
    // The frames given here suit the initial bubble of 210 by 250, whose button bar starts at 250
    // - 44 = 206. The layout step of showHelpTopicAtIndex computes them anew for the height of
    // each topic, so a change of the bar's geometry has to be made there too.
    previousButton_->setFrame(ui::Rect(0, 206, 104, 44));
    buttonSeparatorView_ = ui::View::make(ui::Rect(105, 205, pixel(), 45));
    buttonSeparatorView_->setBackgroundColor(black);
    nextButton_ = ui::Button::buttonWithType(ui::ButtonType::System);
    nextButton_->setTitle(kitString("help_button_next"), ui::kControlStateNormal);
    nextButton_->setTitleColor(black, ui::kControlStateNormal);
    nextButton_->addTarget(
        nullptr, [this](ui::Control&, ui::Event*) { nextHelpTopic(); }, ui::kControlEventTouchUpInside);
    nextButton_->setFrame(ui::Rect(106, 206, 104, 44));
    helpView_->addSubview(previousButton_);
    helpView_->addSubview(buttonSeparatorView_);
    helpView_->addSubview(nextButton_);
}

void MVInteractiveHelpView::layoutOverlayLayers() {
    ui::Transaction::begin();
    // Without this the layers would glide to their new frames by implicit animation and lag behind
    // the container.
    ui::Transaction::setDisableActions(true);
    circleOverlayLayer_->setFrame(containerView_->bounds());
    lineOverlayLayer_->setFrame(containerView_->bounds());
    ui::Transaction::commit();
}

void MVInteractiveHelpView::layoutSubviews() {
    ui::View::layoutSubviews();
    // Beyond the constructor this is where the shape layers learn of a new size. The bubble, line
    // and dot are not placed again here; that takes a call of updateHelpViewPosition.
    layoutOverlayLayers();
}

void MVInteractiveHelpView::willMoveToSuperview(ui::View* superview) {
    ui::View::willMoveToSuperview(superview);
    // The constructor cannot do this, as no shared pointer to the view exists yet while it runs.
    connectDelegates();
}

void MVInteractiveHelpView::connectDelegates() {
    // Delegates are held weakly, so they are set once the view is shared.
    if (textView_->delegate().expired() || singleTap_->delegate().expired()) {
        auto self = std::dynamic_pointer_cast<MVInteractiveHelpView>(sharedView());
        textView_->setDelegate(self);
        singleTap_->setDelegate(self);
    }
}

bool MVInteractiveHelpView::gestureRecognizerShouldReceiveTouch(ui::GestureRecognizer&, ui::Touch& touch) {
    // Walks from the touched view up to the overlay and refuses the tap when a control lies on the
    // way, so a touch on a button's inner label counts as one on the button. A touch with no
    // control on its path is accepted, also inside the bubble.
    for (ui::View* v = touch.view().get(); v && v != this; v = v->superview()) {
        if (dynamic_cast<ui::Control*>(v)) {
            return false;
        }
    }
    return true;
}

std::string MVInteractiveHelpView::kitString(const std::string& key) {
    // A key without a localised string is shown as it is, so a button still carries some title.
    return ex_localizedStringFrom(key, ex_bundleNamed("MorvUIResources.ios"), std::string("translate"),
                                  std::string("en"))
        .value_or(key);
}

// ---- Properties -------------------------------------------------------------------------------------------------

void MVInteractiveHelpView::setOptions(std::optional<fnd::Dictionary> options) {
    // Equal options are not applied again. With "spacing" 20 held and setInterItemSpacing(5)
    // called since, passing the same options leaves the spacing at 5.
    if (options == options_) {
        return;
    }
    options_ = std::move(options);
    // Clearing the options drops the dictionary but keeps the values it applied earlier; they do
    // not return to the defaults.
    if (!options_) {
        return;
    }
    auto apply = [this](const char* key, double& property) {
        // A value that is not a number is passed over like an absent one, so the property keeps
        // what it had.
        if (auto it = options_->find(key); it != options_->end() && it->second.isNumber()) {
            property = it->second.doubleValue();
        }
    };
    apply("spacing", interItemSpacing_);
    apply("viewAnimationDuration", helpViewAnimationDuration_);
    apply("lineAnimationSpeed", lineOverlayAnimationSpeed_);
}

void MVInteractiveHelpView::prepareWithHelpTopics(fnd::Array topics, std::optional<fnd::Dictionary> options) {
    // Neither call here redraws anything: the new topics and values take effect at the next show,
    // step or updateHelpViewPosition.
    setHelpTopics(std::move(topics));
    setOptions(std::move(options));
}

void MVInteractiveHelpView::setTitle(std::optional<std::string> title) {
    if (title == title_) {
        return;
    }
    title_ = std::move(title);
    titleLabel_->setText(title_);
    titleLabel_->sizeToFit();
    const ui::Rect f = titleLabel_->frame();
    // Centres the label on the bubble's width with whole coordinates: a text 61 points wide starts
    // at 105 - 31 = 74.
    titleLabel_->setFrame(ui::Rect(roundHelpHalfAway(kBubbleWidth / 2) - roundHelpHalfAway(f.width() / 2), 12,
                                   roundHelpHalfAway(f.width()), roundHelpHalfAway(f.height())));
}

void MVInteractiveHelpView::setInnerBoundsInsets(const ui::EdgeInsets& insets) {
    innerBoundsInsets_ = insets;
    // The zone view is moved only when insets are set; one assigned afterwards keeps its own frame
    // until the next call.
    if (limitZoneView_) {
        limitZoneView_->setFrame(innerBoundsWithBorderInset());
    }
}

ui::Rect MVInteractiveHelpView::innerBoundsWithBorderInset() const {
    // With the default insets of 10, bounds of 320 by 480 give a zone from (10, 10) that is 300
    // wide and 460 high.
    return ui::insetRect(bounds(), innerBoundsInsets_);
}

void MVInteractiveHelpView::setHidesLineOverlay(bool hides) {
    if (hides == hidesLineOverlay_) {
        return;
    }
    hidesLineOverlay_ = hides;
    lineOverlayLayer_->setHidden(hides);
    circleOverlayLayer_->setHidden(hides);
}

const fnd::Dictionary* MVInteractiveHelpView::topicAt(std::int64_t index) const {
    // The negative test comes first because the cast would turn -1 into a huge number. The pointer
    // returned reaches into helpTopics_, so it must not be kept beyond a change of the topics.
    if (index < 0 || static_cast<std::uint64_t>(index) >= helpTopics_.size()) {
        return nullptr;
    }
    return helpTopics_[static_cast<std::size_t>(index)].getDictionary();
}

// ---- Showing and stepping ---------------------------------------------------------------------------------------

void MVInteractiveHelpView::showAnimated(bool animated) {
    if (helpTopics_.empty()) {
        EXLogWarning("[HELP] show: there is no help topic");
        return;
    }
    // Made transparent before it is unhidden, so that the bubble is not seen before topic 0 has
    // been laid out.
    setAlpha(0);
    setHidden(false);
    interactionHelpVisible_ = true;
    std::weak_ptr<ui::View> weak = sharedView();
    // Without animation the completion runs before this call returns, so the line starts to grow
    // while the overlay is still fading in.
    showHelpTopicAtIndex(0, false, [weak](ui::Point start, ui::Point end) {
        auto self = std::static_pointer_cast<MVInteractiveHelpView>(weak.lock());
        if (!self) {
            return;
        }
        self->drawLineFromPoint(start, end, self->lineOverlayAnimationSpeed_, false, [weak, end] {
            if (auto s = std::static_pointer_cast<MVInteractiveHelpView>(weak.lock())) {
                s->showDotAt(end);
            }
        });
    });
    if (animated) {
        ui::View::animateWithDuration(
            kFadeDuration, 0, 0,
            [weak] {
                if (auto s = weak.lock()) {
                    s->setAlpha(1);
                }
            },
            nullptr);
    } else {
        setAlpha(1);
    }
}

void MVInteractiveHelpView::hideAnimated(bool animated) {
    if (helpTopics_.empty()) {
        EXLogWarning("[HELP] hide: there is no help topic");
        return;
    }
    std::weak_ptr<ui::View> weak = sharedView();
    // The common end of both ways of hiding. It holds the view weakly, so an overlay released
    // during the fade is simply left alone.
    auto finish = [weak] {
        auto self = std::static_pointer_cast<MVInteractiveHelpView>(weak.lock());
        if (!self) {
            return;
        }
        // Hidden first and only then opaque again; the other order could flash the overlay at full
        // strength.
        self->setHidden(true);
        self->setAlpha(1);
        self->interactionHelpVisible_ = false;
        // The title may still read Done from the last topic, while the next show begins at the
        // first.
        self->nextButton_->setTitle(kitString("help_button_next"), ui::kControlStateNormal);
        if (self->helpTopics_.empty()) {
            return; // the topics went while the overlay faded out
        }
        // The overlay is hidden by now, so the jump back goes unseen. It also sets index_ to 0 and
        // disables Previous for the next show.
        self->showHelpTopicAtIndex(0, false, [weak](ui::Point start, ui::Point end) {
            if (auto s = std::static_pointer_cast<MVInteractiveHelpView>(weak.lock())) {
                s->drawLineFromPoint(start, end, s->lineOverlayAnimationSpeed_, true, nullptr);
            }
        });
    };
    if (animated) {
        // The end step ignores the finished flag, so a fade that was cut short still leaves the
        // overlay hidden and reset.
        ui::View::animateWithDuration(
            kFadeDuration, 0, 0,
            [weak] {
                if (auto s = weak.lock()) {
                    s->setAlpha(0);
                }
            },
            [finish](bool) { finish(); });
    } else {
        setAlpha(0);
        finish();
    }
}

void MVInteractiveHelpView::nextHelpTopic() {
    // There is no bound check here on purpose of the callee: on the last of 3 topics this asks for
    // index 3, which moveHelpViewAtIndex answers by hiding the overlay.
    moveHelpViewAtIndex(index_ + 1);
}

void MVInteractiveHelpView::previousHelpTopic() {
    moveHelpViewAtIndex(index_ - 1);
    // One step back from any topic cannot land on the last one, so the title can be set at once,
    // while the line is still retracting.
    nextButton_->setTitle(kitString("help_button_next"), ui::kControlStateNormal);
}

void MVInteractiveHelpView::moveHelpViewAtIndex(std::int64_t index) {
    ui::Transaction::begin();
    // The dot has to vanish at once; an implicit fade would leave it hanging at the target while
    // the line pulls back.
    ui::Transaction::setDisableActions(true);
    circleOverlayLayer_->setHidden(true);
    ui::Transaction::commit();
    std::weak_ptr<ui::View> weak = sharedView();
    // Retracts the line between the ends stored by the last drawing. index_ changes only when that
    // is done, so a second Next during the retraction asks for the same topic again.
    drawLineFromPoint(lineStart_, lineEnd_, lineOverlayAnimationSpeed_, true, [weak, index] {
        auto self = std::static_pointer_cast<MVInteractiveHelpView>(weak.lock());
        if (!self) {
            return;
        }
        const auto count = self->helpTopics_.size();
        // One test covers both ends: as an unsigned number -1 is larger than any count. With no
        // topics it also returns before count - 1 below could wrap around.
        if (static_cast<std::uint64_t>(index) >= count) {
            self->hideAnimated(true);
            return;
        }
        if (static_cast<std::uint64_t>(index) == count - 1) {
            self->nextButton_->setTitle(kitString("help_button_done"), ui::kControlStateNormal);
        }
        self->showHelpTopicAtIndex(index, true, [weak](ui::Point start, ui::Point end) {
            auto s = std::static_pointer_cast<MVInteractiveHelpView>(weak.lock());
            if (!s) {
                return;
            }
            // The line starts again from the bare start point, then grows out to the target, then the dot shows.
            s->drawLineFromPoint(start, start, 0, false, [weak, start, end] {
                // Equal points and speed 0 gave the drawing above no duration. It swaps the old
                // line's path for the new start point, so that the growth below does not begin at
                // the previous bubble.
                auto s2 = std::static_pointer_cast<MVInteractiveHelpView>(weak.lock());
                if (!s2) {
                    return;
                }
                s2->drawLineFromPoint(start, end, s2->lineOverlayAnimationSpeed_, false, [weak, end] {
                    if (auto s3 = std::static_pointer_cast<MVInteractiveHelpView>(weak.lock())) {
                        s3->showDotAt(end);
                    }
                });
            });
        });
    });
}

void MVInteractiveHelpView::updateHelpViewPosition() {
    // Checked here because the topics may have been replaced by a shorter array since index_ was
    // set.
    if (!topicAt(index_)) {
        EXLogWarning("[HELP] update: no help topic at index %lld", static_cast<long long>(index_));
        return;
    }
    std::weak_ptr<ui::View> weak = sharedView();
    showHelpTopicAtIndex(index_, false, [weak](ui::Point start, ui::Point end) {
        auto self = std::static_pointer_cast<MVInteractiveHelpView>(weak.lock());
        if (!self) {
            return;
        }
        // Speed 0 makes both legs last 0 seconds, so the line follows a changed layout without a
        // visible drawing.
        self->drawLineFromPoint(start, end, 0, false, nullptr);
        self->circleOverlayLayer_->setPath(dotPath(end));
        self->setHidesLineOverlay(false);
    });
}

void MVInteractiveHelpView::handleSingleTapGestureRecognizer() {
    hideAnimated(true);
}

void MVInteractiveHelpView::showDotAt(ui::Point end) {
    circleOverlayLayer_->setHidden(false);
    circleOverlayLayer_->setPath(dotPath(end));
}

// ---- Bubble placement -------------------------------------------------------------------------------------------

void MVInteractiveHelpView::showHelpTopicAtIndex(std::int64_t index, bool animated, LinePointsCompletion completion) {
    const fnd::Dictionary* topic = topicAt(index);
    if (!topic) {
        EXLogWarning("[HELP] no help topic at index %lld of %zu", static_cast<long long>(index), helpTopics_.size());
        return;
    }
    connectDelegates();
    // The width comes from the bubble as it stands and goes back unchanged apart from rounding;
    // only the height follows the text.
    const double w = helpView_->frame().width();
    const double s = interItemSpacing_;
    const ui::Rect zone = innerBoundsWithBorderInset();

    // 1–2. Selection and topic.
    index_ = index;
    previousButton_->setEnabled(index != 0);
    // An absent or non-numeric entry gives the fallback: alignment 0, which centres the bubble on
    // the target, or position 4.
    auto readInteger = [topic](const char* key, std::int64_t absent) {
        auto it = topic->find(key);
        return it != topic->end() && it->second.isNumber() ? it->second.integerValue() : absent;
    };
    const std::int64_t alignment = readInteger("alignment", 0);
    std::int64_t preferred = readInteger("position", 4);
    if (preferred < 0 || preferred > 4) {
        preferred = 4; // an unknown side counts as the default, right of the target
    }

    // 3. Text: "n/N • text", the counter in medium weight.
    const std::string counter = std::to_string(index + 1) + "/" + std::to_string(helpTopics_.size());
    auto textIt = topic->find("text");
    const std::string text = textIt != topic->end() ? printable(textIt->second.stringValue()) : std::string();
    ui::TextAttributes plain;
    plain.font = ui::Font::systemFontOfSize(14);
    ui::AttributedString shown(counter + " \u2022 " + text, plain);
    ui::TextAttributes medium;
    medium.font = ui::Font::systemFontOfSize(14, ui::FontWeight::Medium);
    // The counter stands at the very start, so its length is also the end of the medium run: 3
    // units for "2/3".
    shown.addAttributes(medium, ui::Range{0, units(counter)});
    textView_->setAttributedText(shown);
    textView_->setScrollsToTop(true);

    // 4. Height: at least 50 points of text, at most 160 (which shows as 153.5 so that a cut line shows it scrolls).
    const double f = measuredTextHeight(w);
    // Three cases, with the bar's 44 added below: a measured 30 gives 50 and a bubble of 94, 100
    // gives 100 and 144, and 400 gives 153.5 and 197.5.
    double th = f < 50 ? 50 : std::min(f, 160.0);
    if (th == 160) {
        th = 160 - 6.5;
    }
    double h = th + kButtonBarHeight;
    // In a low zone the text gives way and the bar keeps its height: with a zone of 120 and a
    // bubble of 144, the text gets 76. From here on the bubble is no higher than the zone, which
    // the vertical corrections below rely on.
    if (zone.height() < h) {
        th = zone.height() - kButtonBarHeight;
        h = zone.height();
    }

    // 5. Target: a view in a window (the overlay's own when it has one).
    ui::ViewRef target = mv_helpTopicTargetView(*topic);
    // The superview is needed to convert the frame below, and positions in another window could
    // not be related to this overlay. Such a target is treated as none and the bubble is centred.
    if (target && (!target->window() || !target->superview() || (window() && target->window() != window()))) {
        target = nullptr;
    }

    double x = 0, y = 0;
    ui::Point start, end;
    auto centred = [&] {
        x = zone.midX() - roundHelpHalfAway(w / 2);
        y = zone.midY() - roundHelpHalfAway(h / 2);
        start = end = ui::Point{0, 0};
    };
    if (!target) {
        centred();
    } else {
        // A frame is expressed in the coordinates of the superview, so the superview has to
        // convert it, not the target itself.
        const ui::Rect t = target->superview()->convertRectToView(target->frame(), this);
        const double cx = t.midX(), cy = t.midY();
        // Each room is what remains between target and zone edge after the gap. With the zone
        // ending at 310, a target ending at 80 and a gap of 10, 220 points remain on the right,
        // enough for a bubble of 210. Left and right need more than the bubble's width, while
        // above and below accept an exact fit.
        const double roomAbove = t.minY() - zone.minY() - s;
        const double roomRight = zone.maxX() - t.maxX() - s;
        const double roomLeft = t.minX() - zone.minX() - s;
        const double roomBelow = zone.maxY() - t.maxY() - s;

        // The preferred side is tried first, then right, left, above, below and centre without
        // repeats: a preferred 1 gives 1, 4, 3, 2, 0.
        std::vector<std::int64_t> candidates{preferred};
        for (std::int64_t c : {4, 3, 1, 2, 0}) {
            if (std::find(candidates.begin(), candidates.end(), c) == candidates.end()) {
                candidates.push_back(c);
            }
        }
        // Alignment 1 puts the target's centre 20 points below the bubble's top, 3 puts it 20
        // above the bottom, and anything else centres the bubble on it. With cy 200 and h 144, y
        // becomes 180, 76 or 128. The view-wide setting counts beside the topic's own, and top
        // wins if they disagree.
        auto sideY = [&] {
            const bool top = alignment == 1 || helpViewAlignment_ == 1;
            const bool bottom = alignment == 3 || helpViewAlignment_ == 3;
            return top ? cy - 20 : bottom ? cy + 20 - h : cy - roundHelpHalfAway(h / 2);
        };
        // Keeps the bubble within the zone: in a zone from 10 to 470, a bubble 144 high at 400
        // moves up to 326. As it is no higher than the zone, moving it up cannot push it past the
        // top.
        auto verticalCorrections = [&] {
            y = std::max(y, zone.minY());
            if (y + h > zone.maxY()) {
                y = zone.maxY() - h;
            }
        };
        // The line leaves the bubble level with the target's centre, for a straight run. If the
        // target lies wholly below the bubble, or its centre above it, that point would miss the
        // edge, so the line starts 20 points under the top.
        auto sideStartY = [&] { return (t.minY() >= y + h || cy < y) ? y + 20 : cy; };
        // With cx 160 and w 210, alignment 4 gives 140, 5 gives -30 and the rest 55; the callers
        // then pull x into the zone.
        auto alignedX = [&] { return alignment == 4 ? cx - 20 : alignment == 5 ? cx - w + 20 : cx - w / 2; };
        // Normally the line leaves the facing edge straight above or below the target, with no
        // horizontal leg. When the zone has pushed the bubble so far aside that cx lies beyond it,
        // the line starts on the nearer side, 20 points under the top.
        auto aboveBelowStart = [&](bool above) {
            if (cx < x) {
                return ui::Point{x, y + 20};
            }
            if (cx > x + w) {
                return ui::Point{x + w, y + 20};
            }
            return above ? ui::Point{cx, y + h} : ui::Point{cx, y};
        };
        // The first side with enough room ends the search. Centre (0) does not: preferred, it
        // gives way to a later side that fits; otherwise it comes last and stands when no side
        // fits.
        for (std::size_t i = 0; i < 5 && i < candidates.size(); ++i) {
            const std::int64_t c = candidates[i];
            if (c == 4 && roomRight > w) {
                x = t.maxX() + s;
                y = sideY();
                verticalCorrections();
                x = std::max(x, zone.minX());
                start = {x, sideStartY()};
                end = {cx, cy};
                break;
            }
            if (c == 3 && roomLeft > w) {
                x = t.minX() - s - w;
                y = sideY();
                verticalCorrections();
                if (x + w > zone.maxX()) {
                    x = zone.maxX() - w;
                }
                // Left of the target it is the bubble's right edge that faces it, hence x + w.
                start = {x + w, sideStartY()};
                end = {cx, cy};
                break;
            }
            if (c == 1 && roomAbove >= h) {
                y = t.minY() - h - s;
                x = alignedX();
                if (x + w > zone.maxX()) {
                    x = zone.maxX() - w;
                } else if (x < zone.minX()) {
                    x = zone.minX();
                }
                if (y + h > zone.maxY()) {
                    y = zone.maxY() - h;
                }
                start = aboveBelowStart(true);
                end = {cx, cy};
                break;
            }
            if (c == 2 && roomBelow >= h) {
                y = std::max(t.maxY() + s, zone.minY());
                x = alignedX();
                if (x < zone.minX()) {
                    x = zone.minX();
                } else if (x + w > zone.maxX()) {
                    x = zone.maxX() - w;
                }
                x = std::max(x, zone.minX());
                EXLogVerbose("[HELP] %f - %f", cx, x + w);
                start = aboveBelowStart(false);
                end = {cx, cy};
                break;
            }
            if (c == 0) {
                centred(); // a later side with room replaces this
            }
        }
    }

    // 10. Frames.
    const double fx = roundHelpHalfAway(x), fy = roundHelpHalfAway(y), fw = roundHelpHalfAway(w), fh = roundHelpHalfAway(h);
    std::weak_ptr<ui::View> weak = sharedView();
    auto layout = [weak, fx, fy, fw, fh, th] {
        auto self = std::static_pointer_cast<MVInteractiveHelpView>(weak.lock());
        if (!self) {
            return;
        }
        const double px = pixel();
        self->helpView_->setFrame(ui::Rect(fx, fy, fw, fh));
        self->textView_->setFrame(ui::Rect(5, 0, fw - 5, th));
        // For a bubble of 210 by 144 the border and separator start at y 99, and the buttons at
        // 100 with a width of 104 each: Previous at x 0, Next at 106, and the separator at 105
        // between them.
        self->buttonBorderTopView_->setFrame(ui::Rect(0, roundHelpHalfAway(fh - 45), fw, px));
        self->buttonSeparatorView_->setFrame(ui::Rect(roundHelpHalfAway(fw / 2), roundHelpHalfAway(fh - 45), px, 45));
        self->previousButton_->setFrame(ui::Rect(0, roundHelpHalfAway(fh - 44), roundHelpHalfAway(fw / 2) - 1, 44));
        self->nextButton_->setFrame(
            ui::Rect(roundHelpHalfAway(fw / 2) + 1, roundHelpHalfAway(fh - 44), roundHelpHalfAway(fw / 2) - 1, 44));
    };
    if (animated) {
        // The completion is skipped when the move was interrupted, so no line is drawn to a bubble
        // that did not arrive.
        ui::View::animateWithDuration(helpViewAnimationDuration_, 0, 0, layout,
                                      [completion, start, end](bool finished) {
                                          if (finished && completion) {
                                              completion(start, end);
                                          }
                                      });
    } else {
        layout();
        if (completion) {
            completion(start, end);
        }
    }
}

double MVInteractiveHelpView::measuredTextHeight(double width) const {
    return textView_->sizeThatFits(ui::Size{width, FLT_MAX}).height;
}

// ---- Pointer line -----------------------------------------------------------------------------------------------

gfx::Path MVInteractiveHelpView::pathForStartPoint(ui::Point s, ui::Point e, double* distance, std::int64_t phase) {
    gfx::Path path;
    // The corner shares the start's height and the end's x, so the horizontal leg comes first.
    // From (220, 120) to (60, 180) it is (60, 120), with legs of 160 and 60.
    const ui::Point corner{e.x, s.y};
    // The root of the square is the absolute difference, so a line running left or up still has a
    // positive length and duration.
    const double horizontal = std::sqrt((e.x - s.x) * (e.x - s.x));
    const double vertical = std::sqrt((e.y - s.y) * (e.y - s.y));
    auto write = [distance](double d) {
        if (distance) {
            *distance = d;
        }
    };
    switch (phase) {
    case 0:
        path.moveTo(s);
        path.lineTo(s);
        write(horizontal);
        break;
    case 1:
        path.moveTo(s);
        path.lineTo(corner);
        path.lineTo(e);
        write(vertical);
        break;
    case 2:
    case 3:
        path.moveTo(s);
        path.lineTo(corner);
        // The repeated corner gives this path as many points as the whole elbow. A shape layer can
        // only blend paths of matching structure; here the last point slides between corner and
        // end as the vertical leg grows or shrinks.
        path.lineTo(corner);
        // Both phases have the same shape but stand for different motion: in 2 the horizontal leg
        // has just been drawn, in 3 the vertical one has just been withdrawn.
        write(phase == 2 ? horizontal : vertical);
        break;
    default:
        break;
    }
    return path;
}

void MVInteractiveHelpView::drawLineFromPoint(ui::Point s, ui::Point e, double speed, bool hidden,
                                              std::function<void()> completion) {
    double first = 0;
    // Drawing passes through phases 2 and 1, retracting through 3 and 0. The second phase starts
    // in the completion of the first, so the legs run one after the other.
    gfx::Path firstPath = pathForStartPoint(s, e, &first, hidden ? 3 : 2);
    std::weak_ptr<ui::View> weak = sharedView();
    ui::Transaction::begin();
    // At the default speed of 0.3, a leg of 160 points takes 160 * 0.3 / 100 = 0.48 seconds and
    // one of 60 takes 0.18.
    ui::Transaction::setAnimationDuration(first * speed / 100);
    // Set before the path changes, because a transaction's completion block covers only the
    // animations added after it. If the overlay has gone by then, the second leg and the caller's
    // completion are both dropped.
    ui::Transaction::setCompletionBlock([weak, s, e, speed, hidden, completion] {
        auto self = std::static_pointer_cast<MVInteractiveHelpView>(weak.lock());
        if (!self) {
            return;
        }
        double second = 0;
        gfx::Path secondPath = pathForStartPoint(s, e, &second, hidden ? 0 : 1);
        ui::Transaction::begin();
        ui::Transaction::setAnimationDuration(second * speed / 100);
        if (completion) {
            ui::Transaction::setCompletionBlock(completion);
        }
        self->lineOverlayLayer_->setPath(secondPath);
        ui::Transaction::commit();
    });
    lineOverlayLayer_->setPath(firstPath);
    ui::Transaction::commit();
    // Stored at once, before the legs have run, for moveHelpViewAtIndex to retract this line
    // later.
    lineStart_ = s;
    lineEnd_ = e;
}

void MVInteractiveHelpView::animationDidStop(bool) {
    if (drawLineCompletionBlock_) {
        // Moved out before the call, so that a block which leads back here does not run twice.
        auto block = std::move(drawLineCompletionBlock_);
        block();
    }
    // A moved-from function has no specified content, so the member is emptied explicitly. This
    // also discards a block that was set during the call.
    drawLineCompletionBlock_ = nullptr;
}
