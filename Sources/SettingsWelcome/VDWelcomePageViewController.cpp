/*
 * Builds the common frame of the welcome pages and two pages made of a picture, a title and a
 * text. The base class creates a content view with margins and a Next button; a subclass adds its
 * own views to it after calling the base viewDidLoad, then places them in viewDidLayoutSubviews
 * with layoutPicture. Margins follow the horizontal size class, and a change asks for a new
 * layout. Next and close actions are passed to the enclosing sheet when there is one.
 */
#include "VDWelcomePageViewController.h"

#include <algorithm>

#include "Foundation/Bundle.h"
#include "Foundation/UserDefaults.h"
#include "Localization.h"
#include "UI/Font.h"
#include "UI/Presentation.h"
#include "VDWelcomeViewController.h"

namespace {

// Serves both as the narrow margin and as the gap between picture, title and text.
constexpr double kPageSpacing = 12;
const gfx::Color kDetailColor = gfx::Color::colorWithWhite(0.35, 1);

} // namespace

// ---- Base -------------------------------------------------------------------------------------------------------

void VDWelcomePageViewController::loadView() {
    ui::ViewController::loadView();
    // The content view fills the page and resizes with it. It must exist before viewDidLoad, which
    // sets its margins and adds the button to it.
    contentView_ = ui::View::make(view()->bounds());
    contentView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    view()->addSubview(contentView_);
}

void VDWelcomePageViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    view()->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
    contentView_->setLayoutMargins({kPageSpacing, kPageSpacing, kPageSpacing, kPageSpacing});
    auto next = ui::Button::buttonWithType(ui::ButtonType::System);
    next->setTitle(ex_translate("welcome_next"), ui::kControlStateNormal);
    next->setAccessibilityIdentifier("welcome.next");
    // The button belongs to this page's view tree, so its block holds the page weakly to avoid a
    // cycle.
    std::weak_ptr<VDWelcomePageViewController> weak =
        std::static_pointer_cast<VDWelcomePageViewController>(sharedController());
    next->addTarget(
        nullptr,
        [weak](ui::Control&, ui::Event*) {
            if (auto self = weak.lock()) {
                self->nextPageAction();
            }
        },
        ui::kControlEventTouchUpInside);
    contentView_->addSubview(next);
    nextButton_ = next;
}

void VDWelcomePageViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    // Replaces the starting margins of viewDidLoad with those of the size class the page has when
    // it is about to show.
    updateLayoutMargins();
}

void VDWelcomePageViewController::willTransitionToTraitCollection(const ui::TraitCollection& traits,
                                                                  ui::TransitionCoordinator* coordinator) {
    ui::ViewController::willTransitionToTraitCollection(traits, coordinator);
    std::weak_ptr<VDWelcomePageViewController> weak =
        std::static_pointer_cast<VDWelcomePageViewController>(sharedController());
    // The coming traits are copied into the block, because traitCollection() may still give the
    // old ones at this point. With a coordinator the margins change along with its animation;
    // without one they change at once.
    auto apply = [weak, traits] {
        if (auto self = weak.lock()) {
            self->updateLayoutMarginsForTraits(traits);
        }
    };
    if (coordinator) {
        coordinator->animateAlongsideTransition([apply](ui::TransitionContext&) { apply(); }, nullptr);
    } else {
        apply();
    }
}

void VDWelcomePageViewController::updateLayoutMargins() {
    updateLayoutMarginsForTraits(traitCollection());
}

void VDWelcomePageViewController::updateLayoutMarginsForTraits(const ui::TraitCollection& traits) {
    // A trait change can arrive before the view is loaded. Nothing is lost by returning, since
    // viewWillAppear sets the margins later.
    if (!contentView_) {
        return;
    }
    switch (traits.horizontalSizeClass) {
    case ui::UserInterfaceSizeClass::Regular:
        contentView_->setLayoutMargins({kPageSpacing, 32, kPageSpacing, 32});
        break;
    case ui::UserInterfaceSizeClass::Compact:
        contentView_->setLayoutMargins({kPageSpacing, kPageSpacing, kPageSpacing, kPageSpacing});
        break;
    // An unspecified class keeps the present margins.
    case ui::UserInterfaceSizeClass::Unspecified:
        break;
    }
    // The frames are computed from the margins by hand, so a change of margins needs a layout pass
    // to take effect.
    view()->setNeedsLayout();
}

// The room for a page's own views: inside the margins and above the strip taken by the button and
// the page dots. The bottom margin is not used. Sizes are held at 0 or more, so a tiny view gives
// an empty area, not a negative one. Needs a loaded view.
ui::Rect VDWelcomePageViewController::contentArea() const {
    const ui::Rect b = contentView_->bounds();
    const ui::EdgeInsets m = contentView_->layoutMargins();
    const double bottom = b.height() - kPageDotsHeight - kButtonHeight;
    return ui::Rect(m.left, m.top, std::max(0.0, b.width() - m.left - m.right), std::max(0.0, bottom - m.top));
}

void VDWelcomePageViewController::viewDidLayoutSubviews() {
    ui::ViewController::viewDidLayoutSubviews();
    if (auto* next = nextButton()) {
        const ui::Rect b = contentView_->bounds();
        const ui::EdgeInsets m = contentView_->layoutMargins();
        // The top of the button is the bottom of contentArea, so content kept within that area
        // does not run under it.
        next->setFrame(ui::Rect(m.left, b.height() - kPageDotsHeight - kButtonHeight,
                                std::max(0.0, b.width() - m.left - m.right), kButtonHeight));
    }
}

// Stacks picture, title and text from `top` points below the area's top. Any of the three may be
// null and is then skipped without moving the next one down.
void VDWelcomePageViewController::layoutPicture(ui::View* picture, ui::View* title, ui::View* detail, double top) {
    const ui::Rect area = contentArea();
    double y = area.y() + top;
    const double bottom = area.maxY();
    // The texts take what they need; the picture fills what is left above them, at most as high as wide.
    const double titleHeight = title ? std::ceil(title->sizeThatFits({area.width(), 200}).height) : 0;
    // A long text is capped at the height left, which shrinks the picture, down to nothing if need
    // be.
    const double detailHeight =
        detail ? std::min(std::ceil(detail->sizeThatFits({area.width(), 400}).height), bottom - y) : 0;
    // With y 12, bottom 300, a title of 24 and a text of 100, the picture gets 300 - 12 - 24 - 100
    // - 24 = 140; the title then starts at 164 and the text at 200. The upper limit is the width
    // or 240, whichever is less. It cannot be negative, as std::clamp requires, because
    // contentArea holds the width at 0 or more.
    const double pictureHeight =
        std::clamp(bottom - y - titleHeight - detailHeight - 2 * kPageSpacing, 0.0, std::min(area.width(), 240.0));
    if (picture) {
        picture->setFrame(ui::Rect(area.x(), y, area.width(), pictureHeight));
        y += pictureHeight + kPageSpacing;
    }
    if (title) {
        title->setFrame(ui::Rect(area.x(), y, area.width(), titleHeight));
        y += titleHeight + kPageSpacing;
    }
    if (detail) {
        // The text gets all the remaining height, which is more than it asked for when the picture
        // has reached its limit.
        detail->setFrame(ui::Rect(area.x(), y, area.width(), std::max(0.0, bottom - y)));
    }
}

std::shared_ptr<ui::Label> VDWelcomePageViewController::makeTitleLabel(const std::string& key) {
    auto label = ui::View::make<ui::Label>();
    label->setText(ex_translate(key));
    label->setFont(ui::Font::boldSystemFontOfSize(20));
    label->setTextAlignment(ui::TextAlignment::Center);
    // Zero lines means no limit, so a long translation wraps and layoutPicture measures its full
    // height.
    label->setNumberOfLines(0);
    return label;
}

void VDWelcomePageViewController::nextPageAction() {
    // Outside a sheet there is no next page to go to, and the tap does nothing.
    if (VDWelcomeViewController* sheet = vd_welcomeViewController(*this)) {
        sheet->nextPageAction();
    }
}

void VDWelcomePageViewController::closeAction() {
    // The default is written before the dismissal starts, so it does not depend on the animation
    // finishing.
    fnd::UserDefaults::standard().setBool(kVDSkipWelcomeSheetDefault, true);
    if (VDWelcomeViewController* sheet = vd_welcomeViewController(*this)) {
        // The sheet is dismissed as a whole; a page shown without one dismisses itself.
        sheet->dismissViewControllerAnimated(true);
    } else {
        dismissViewControllerAnimated(true);
    }
}

namespace {

std::shared_ptr<ui::ImageView> makePicture(const std::string& name) {
    auto picture = ui::View::make<ui::ImageView>(ui::Image::imageNamed(name, fnd::Bundle::main()));
    picture->setContentMode(ui::ContentMode::ScaleAspectFit);
    return picture;
}

} // namespace

// ---- Introduction -------------------------------------------------------------------------------------------------

void VDWelcomePageIntroViewController::viewDidLoad() {
    VDWelcomePageViewController::viewDidLoad();
    auto picture = makePicture("welcomeIntro");
    contentView()->addSubview(picture);
    // The page keeps a weak reference, and the content view owns the picture.
    pictureView_ = picture;
    auto title = makeTitleLabel("welcome_intro_title");
    contentView()->addSubview(title);
    titleLabel_ = title;
    auto detail = ui::View::make<ui::TextView>();
    // The text is read-only but can still scroll, so a translation longer than its frame stays
    // reachable.
    detail->setEditable(false);
    detail->setAlwaysBounceVertical(false);
    detail->setBounces(false);
    detail->setFont(ui::Font::systemFontOfSize(15));
    detail->setTextColor(kDetailColor);
    detail->setTextAlignment(ui::TextAlignment::Center);
    // The text is set while the view is selectable, as its layout is complete only then; the previous state returns.
    const bool selectable = detail->isSelectable();
    detail->setSelectable(true);
    detail->setText(ex_translate("welcome_intro_detail"));
    detail->setSelectable(selectable);
    // Makes the page open at the first line, wherever setting the text left the scroll position.
    detail->setContentOffset({0, 0});
    contentView()->addSubview(detail);
    detailTextView_ = detail;
}

void VDWelcomePageIntroViewController::viewDidLayoutSubviews() {
    VDWelcomePageViewController::viewDidLayoutSubviews();
    // The raw pointers are good for this call because the content view keeps the views alive. A
    // top of 0 starts the picture right at the upper margin.
    layoutPicture(pictureView_.lock().get(), titleLabel(), detailTextView(), 0);
}

// ---- Note stores --------------------------------------------------------------------------------------------------

void VDWelcomePageNotebooksViewController::viewDidLoad() {
    VDWelcomePageViewController::viewDidLoad();
    auto picture = makePicture("welcomeNotebooks");
    contentView()->addSubview(picture);
    pictureView_ = picture;
    auto title = makeTitleLabel("welcome_stores_title");
    contentView()->addSubview(title);
    titleLabel_ = title;
    // A plain label is used here, so unlike the introduction's text view it cannot scroll, and its
    // text has to fit the height layoutPicture leaves.
    auto detail = ui::View::make<ui::Label>();
    detail->setText(ex_translate("welcome_stores_detail"));
    detail->setFont(ui::Font::systemFontOfSize(15));
    detail->setTextColor(kDetailColor);
    detail->setTextAlignment(ui::TextAlignment::Center);
    detail->setNumberOfLines(0);
    contentView()->addSubview(detail);
    detailTextLabel_ = detail;
}

void VDWelcomePageNotebooksViewController::viewDidLayoutSubviews() {
    VDWelcomePageViewController::viewDidLayoutSubviews();
    layoutPicture(pictureView_.lock().get(), titleLabel(), detailTextLabel(), 0);
}
