// VDWelcomeViewController: the welcome sheet, a white card of three pages (the introduction, the note stores and
// the tutorial video) that the user swipes or steps through with each page's Next button, and a Skip button in a
// 44-point footer under the card that fades out on the last page (which has its own get-started button). Skip and
// get started store YES under "skipWelcomeSheet", so that the next launch shows no sheet, and dismiss the sheet;
// when it goes, it posts "VDWelcomeViewWillDisappearNotification". It is presented as a card by
// VDWelcomeTransitioningDelegate; the shell tells it how to let a phone's window rotate while it is up (see
// setShellHooks). It owns its pages. Main queue only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Graphics/Color.h"
#include "UI/Accessibility.h"
#include "UI/Button.h"
#include "UI/PageControl.h"
#include "UI/PageViewController.h"

class VDWelcomePageViewController;

inline constexpr const char* kVDSkipWelcomeSheetDefault = "skipWelcomeSheet";
inline constexpr const char* kVDWelcomeViewWillDisappearNotification = "VDWelcomeViewWillDisappearNotification";

// What the sheet asks of the application shell, installed once at launch.
struct VDWelcomeShellHooks {
    // Lets a phone's window take both landscape orientations (true, while the sheet is up) or portrait only.
    std::function<void(bool)> setAllowsRotationOnIPhone;
    // The Skip button's tint: the main screens' tint for light content.
    std::optional<gfx::Color> skipTintColor;
};

class VDWelcomeViewController : public ui::ViewController,
                                public ui::PageViewControllerDataSource,
                                public ui::PageViewControllerDelegate,
                                public ui::AccessibilityActions {
public:
    static constexpr double kFooterHeight = 44, kCornerRadius = 5, kInterPageSpacing = 12;

    static void setShellHooks(VDWelcomeShellHooks hooks);
    static const VDWelcomeShellHooks& shellHooks();

    VDWelcomeViewController();
    ~VDWelcomeViewController() override;

    const std::shared_ptr<ui::PageViewController>& pageViewController() const { return pageViewController_; }
    const std::vector<std::shared_ptr<VDWelcomePageViewController>>& contentViewControllers() const {
        return contentViewControllers_;
    }
    std::uint64_t currentPageIndex() const { return currentPageIndex_; }
    // Refreshes the Skip button when the value changes.
    void setCurrentPageIndex(std::uint64_t index);
    const std::shared_ptr<ui::Button>& closeButton() const { return closeButton_; }
    const ui::ViewRef& sheetView() const { return sheetView_; }
    const std::shared_ptr<ui::PageControl>& pageControl() const { return pageControl_; }

    // Skip: stores YES under "skipWelcomeSheet" and dismisses the sheet, animated.
    void closeAction();
    // Escape (the reader's or the keyboard's) skips, as the Skip button does.
    bool accessibilityPerformEscape() override;
    // Shows the page after the one shown, or the first after the last.
    void nextPageAction();
    // Shows the first page (only once the view is loaded).
    void reloadData();
    // Fades the Skip button out on the last page and in on the others (0.2 s).
    void refreshUI();

    std::size_t presentationCountForPageViewController() const { return contentViewControllers_.size(); }
    std::uint64_t presentationIndexForPageViewController() const { return currentPageIndex_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    std::uint32_t supportedInterfaceOrientations() const override;
    bool shouldAutorotate() const override;
    ui::StatusBarStyle preferredStatusBarStyle() const override { return ui::StatusBarStyle::LightContent; }

    ui::ViewControllerRef pageViewControllerViewControllerBeforeViewController(ui::PageViewController&,
                                                                               ui::ViewController& page) override;
    ui::ViewControllerRef pageViewControllerViewControllerAfterViewController(ui::PageViewController&,
                                                                              ui::ViewController& page) override;
    void pageViewControllerDidFinishAnimating(ui::PageViewController&, bool finished,
                                              const std::vector<ui::ViewControllerRef>& previous,
                                              bool completed) override;

private:
    std::optional<std::size_t> indexOfPage(const ui::ViewController& page) const;

    std::shared_ptr<ui::PageViewController> pageViewController_;
    std::vector<std::shared_ptr<VDWelcomePageViewController>> contentViewControllers_;
    std::uint64_t currentPageIndex_ = 0;
    std::shared_ptr<ui::Button> closeButton_;
    ui::ViewRef sheetView_;
    std::shared_ptr<ui::PageControl> pageControl_;
};

// The welcome sheet among `controller` and its parents, or null.
VDWelcomeViewController* vd_welcomeViewController(const ui::ViewController& controller);
