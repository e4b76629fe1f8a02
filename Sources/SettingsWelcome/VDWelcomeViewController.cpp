/*
 * Builds the welcome sheet, a white rounded view holding a horizontal pager with a skip button
 * below it, and keeps dots, button and pager in step. contentViewControllers_ fixes the page
 * order, and the data source methods, the dots and nextPageAction all work from it. Swipes report
 * through pageViewControllerDidFinishAnimating and the Next button through nextPageAction, and
 * both meet in setCurrentPageIndex, which refreshes the dots and the skip button. closeAction
 * records the skip before dismissing, while viewWillDisappear does the work common to every
 * dismissal.
 */
#include "VDWelcomeViewController.h"

#include <algorithm>

#include "Foundation/NotificationCenter.h"
#include "Foundation/UserDefaults.h"
#include "Localization.h"
#include "UI/Device.h"
#include "UI/LayoutConstraint.h"
#include "UI/VisualFormat.h"
#include "VDWelcomePageVideoViewController.h"
#include "VDWelcomePageViewController.h"

namespace {

// One set of hooks is shared by all sheets and created on first use. A hook may be left empty, so
// each is tested before it is used.
VDWelcomeShellHooks& hooks() {
    static VDWelcomeShellHooks installed;
    return installed;
}

bool isTablet() {
    return ui::Device::currentDevice()->userInterfaceIdiom() == fnd::UserInterfaceIdiom::Pad;
}

} // namespace

// Replaces the whole set at once. The tint colour is read only in viewDidLoad, so a later change
// doesn't reach a sheet whose view is already loaded.
void VDWelcomeViewController::setShellHooks(VDWelcomeShellHooks h) {
    hooks() = std::move(h);
}

const VDWelcomeShellHooks& VDWelcomeViewController::shellHooks() {
    return hooks();
}

VDWelcomeViewController::VDWelcomeViewController() {
    // The sheet is a card over a dimmed screen, not full screen: it still asks for the light status bar it wants.
    setModalPresentationCapturesStatusBarAppearance(true);
}

VDWelcomeViewController::~VDWelcomeViewController() = default;

void VDWelcomeViewController::viewDidLoad() {
    ui::View& root = *view();
    // The root is fully transparent, so the dimmed screen shows through behind the skip button
    // under the sheet.
    root.setBackgroundColor(gfx::Color::colorWithWhite(0, 0));

    sheetView_ = ui::View::make();
    sheetView_->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
    sheetView_->layer()->setCornerRadius(kCornerRadius);
    sheetView_->setClipsToBounds(true);
    sheetView_->setAccessibilityIdentifier("welcome");
    sheetView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    root.addSubview(sheetView_);

    closeButton_ = ui::Button::buttonWithType(ui::ButtonType::System);
    closeButton_->setTitle(ex_translate("welcome_skip"), ui::kControlStateNormal);
    if (hooks().skipTintColor) {
        closeButton_->setTintColor(hooks().skipTintColor);
    }
    closeButton_->setAccessibilityIdentifier("welcome.skip");
    closeButton_->setTranslatesAutoresizingMaskIntoConstraints(false);
    // The sheet owns the button and the button owns its handler, so a strong capture would keep
    // the sheet alive. The same weak reference serves as data source and delegate of the pager.
    std::weak_ptr<VDWelcomeViewController> weak = std::static_pointer_cast<VDWelcomeViewController>(sharedController());
    closeButton_->addTarget(
        nullptr,
        [weak](ui::Control&, ui::Event*) {
            if (auto self = weak.lock()) {
                self->closeAction();
            }
        },
        ui::kControlEventTouchUpInside);
    root.addSubview(closeButton_);

    pageViewController_ = ui::ViewController::make<ui::PageViewController>(
        ui::PageViewControllerTransitionStyle::Scroll, ui::PageViewControllerNavigationOrientation::Horizontal,
        kInterPageSpacing);
    pageViewController_->setDataSource(weak);
    pageViewController_->setDelegate(weak);
    // Containment goes in this order: add the child, add its view, then tell it that the move is
    // done.
    addChildViewController(pageViewController_);
    const ui::ViewRef& pageView = pageViewController_->view();
    pageView->setBackgroundColor(root.backgroundColor());
    pageView->setTranslatesAutoresizingMaskIntoConstraints(false);
    sheetView_->addSubview(pageView);
    pageViewController_->didMoveToParentViewController(this);

    const std::map<std::string, double> metrics{{"VDWelcomeFooterHeight", kFooterHeight}};
    const std::map<std::string, ui::ViewRef> views{
        {"sheetView", sheetView_}, {"closeButton", closeButton_}, {"pageView", pageView}};
    std::vector<ui::LayoutConstraintRef> constraints;
    auto add = [&](const std::string& format, std::uint32_t options) {
        auto made = ui::constraintsWithVisualFormat(format, options, metrics, views);
        constraints.insert(constraints.end(), made.begin(), made.end());
    };
    add("H:|-0-[sheetView]-0-|", 0);
    // The align options give the button the sheet's left and right edges, so it needs no
    // horizontal constraints of its own.
    add("V:|-0-[sheetView]-0-[closeButton(==VDWelcomeFooterHeight)]-0-|",
        ui::kLayoutFormatAlignAllLeft | ui::kLayoutFormatAlignAllRight);
    add("H:|-0-[pageView]-0-|", 0);
    add("V:|-0-[pageView]-0-|", 0);
    ui::LayoutConstraint::activateConstraints(constraints);

    // The page dots: the page container has none of its own, so the sheet keeps them over the page's bottom edge.
    pageControl_ = ui::View::make<ui::PageControl>();
    pageControl_->setCurrentPageIndicatorTintColor(gfx::Color::colorWithWhite(0, 1));
    pageControl_->setPageIndicatorTintColor(gfx::Color::colorWithWhite(2.0 / 3.0, 1));
    // The dots lie over the pager because they are added after it, and by ignoring touches they
    // let swipes through to the page.
    pageControl_->setUserInteractionEnabled(false);
    pageControl_->setTranslatesAutoresizingMaskIntoConstraints(false);
    sheetView_->addSubview(pageControl_);
    ui::LayoutConstraint::activateConstraints(ui::constraintsWithVisualFormat(
        "H:|-0-[pageControl]-0-|", 0, {}, {{"pageControl", ui::ViewRef(pageControl_)}}));
    // The height is the one the pages keep free at their bottom edge, so the dots don't cover page
    // content.
    ui::LayoutConstraint::activateConstraints(ui::constraintsWithVisualFormat(
        "V:[pageControl(==dots)]-0-|", 0, {{"dots", VDWelcomePageViewController::kPageDotsHeight}},
        {{"pageControl", ui::ViewRef(pageControl_)}}));

    contentViewControllers_ = {ui::ViewController::make<VDWelcomePageIntroViewController>(),
                               ui::ViewController::make<VDWelcomePageNotebooksViewController>(),
                               ui::ViewController::make<VDWelcomePageVideoViewController>()};
    pageControl_->setNumberOfPages(long(contentViewControllers_.size()));
    // Has to come last, since it uses the pager, the dots and the page list made above.
    reloadData();
}

// Goes back to the first page. Before the view is loaded there is no pager to fill, and
// viewDidLoad calls this itself.
void VDWelcomeViewController::reloadData() {
    if (!isViewLoaded() || contentViewControllers_.empty()) {
        return;
    }
    pageViewController_->setViewControllers({contentViewControllers_.front()},
                                            ui::PageViewControllerNavigationDirection::Forward, true);
    // Set directly, because setCurrentPageIndex returns early when the index is already 0 and
    // would leave out refreshUI.
    currentPageIndex_ = 0;
    pageControl_->setCurrentPage(0);
    refreshUI();
}

void VDWelcomeViewController::refreshUI() {
    if (!closeButton_) {
        return;
    }
    // Adding one to the index, not taking one from the size, avoids unsigned wrap-around on an
    // empty list. With three pages, index 2 is the last, as 3 >= 3, and the skip button fades out.
    const bool last = currentPageIndex_ + 1 >= contentViewControllers_.size();
    auto button = closeButton_;
    ui::View::animateWithDuration(
        0.2, 0, ui::kAnimationOptionBeginFromCurrentState | ui::kAnimationOptionAllowUserInteraction,
        [button, last] { button->setAlpha(last ? 0 : 1); }, nullptr);
}

void VDWelcomeViewController::setCurrentPageIndex(std::uint64_t index) {
    // After nextPageAction the pager may report the page that is already set, and this stops a
    // second refresh.
    if (index == currentPageIndex_) {
        return;
    }
    currentPageIndex_ = index;
    if (pageControl_) {
        pageControl_->setCurrentPage(long(index));
    }
    refreshUI();
}

// Pages are matched by identity. A controller that isn't in the list gives no index, and so has no
// neighbours in the two methods below.
std::optional<std::size_t> VDWelcomeViewController::indexOfPage(const ui::ViewController& page) const {
    for (std::size_t i = 0; i < contentViewControllers_.size(); ++i) {
        if (contentViewControllers_[i].get() == &page) {
            return i;
        }
    }
    return std::nullopt;
}

ui::ViewControllerRef
VDWelcomeViewController::pageViewControllerViewControllerBeforeViewController(ui::PageViewController&,
                                                                              ui::ViewController& page) {
    const auto index = indexOfPage(page);
    // The test for 0 also protects the unsigned subtraction below.
    if (!index || *index == 0) {
        return nullptr;
    }
    return contentViewControllers_[*index - 1];
}

ui::ViewControllerRef
VDWelcomeViewController::pageViewControllerViewControllerAfterViewController(ui::PageViewController&,
                                                                             ui::ViewController& page) {
    const auto index = indexOfPage(page);
    // Swiping ends at the last page. Only nextPageAction wraps round.
    if (!index || *index + 1 >= contentViewControllers_.size()) {
        return nullptr;
    }
    return contentViewControllers_[*index + 1];
}

// Reads the page the pager really shows and ignores the flags, so an abandoned swipe leaves the
// index on the page that stayed. With no page or an unknown one it falls back to 0.
void VDWelcomeViewController::pageViewControllerDidFinishAnimating(ui::PageViewController& container, bool,
                                                                   const std::vector<ui::ViewControllerRef>&, bool) {
    const auto& shown = container.viewControllers();
    const auto index = shown.empty() ? std::nullopt : indexOfPage(*shown.front());
    setCurrentPageIndex(index.value_or(0));
}

void VDWelcomeViewController::nextPageAction() {
    if (contentViewControllers_.empty() || !pageViewController_) {
        return;
    }
    const auto& shown = pageViewController_->viewControllers();
    ui::ViewControllerRef previous = shown.empty() ? nullptr : shown.front();
    ui::ViewControllerRef next =
        previous ? pageViewControllerViewControllerAfterViewController(*pageViewController_, *previous) : nullptr;
    // After the last page, or when nothing is shown, it starts again at the first: from index 2 of
    // three pages the next is 0, still sliding forward.
    if (!next) {
        next = contentViewControllers_.front();
    }
    // Set before the pager moves, so the dots and the skip button change along with the slide and
    // not after it.
    setCurrentPageIndex(indexOfPage(*next).value_or(0));
    pageViewController_->setViewControllers({next}, ui::PageViewControllerNavigationDirection::Forward, true);
}

void VDWelcomeViewController::closeAction() {
    // Stored before the dismissal starts, so observers of the notification that viewWillDisappear
    // posts already find the value set.
    fnd::UserDefaults::standard().setBool(kVDSkipWelcomeSheetDefault, true);
    dismissViewControllerAnimated(true);
}

// Counts as a skip, since it goes through closeAction. It answers true only when it has started
// the close itself.
bool VDWelcomeViewController::accessibilityPerformEscape() {
    // Once on its way out the sheet is left to go.
    if (isBeingDismissed() || !presentingViewController()) {
        return false;
    }
    closeAction();
    return true;
}

void VDWelcomeViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    // Limited to the presentation itself, so reappearing after another screen covered the sheet
    // doesn't call the hook again.
    if (isBeingPresented() && hooks().setAllowsRotationOnIPhone) {
        hooks().setAllowsRotationOnIPhone(true);
    }
}

void VDWelcomeViewController::viewWillDisappear(bool animated) {
    ui::ViewController::viewWillDisappear(animated);
    // Being covered by another screen isn't the end of the sheet, so rotation and the notification
    // wait for the real dismissal.
    if (!isBeingDismissed()) {
        return;
    }
    if (hooks().setAllowsRotationOnIPhone) {
        hooks().setAllowsRotationOnIPhone(false);
    }
    // Posted for each dismissal, including a tap on the dimmed background, so it doesn't tell
    // observers that the welcome was skipped. Rotation has been switched back by then.
    fnd::NotificationCenter::defaultCenter().post(kVDWelcomeViewWillDisappearNotification);
}

std::uint32_t VDWelcomeViewController::supportedInterfaceOrientations() const {
    return isTablet() ? ui::kInterfaceOrientationMaskAll : ui::kInterfaceOrientationMaskPortrait;
}

bool VDWelcomeViewController::shouldAutorotate() const {
    return isTablet();
}

// The search starts at the controller itself, so a sheet finds itself, and a page finds it through
// the pager, which is the sheet's child. The result is null when no sheet is among the parents.
VDWelcomeViewController* vd_welcomeViewController(const ui::ViewController& controller) {
    for (const ui::ViewController* c = &controller; c; c = c->parentViewController()) {
        if (auto* sheet = dynamic_cast<const VDWelcomeViewController*>(c)) {
            return const_cast<VDWelcomeViewController*>(sheet);
        }
    }
    return nullptr;
}
