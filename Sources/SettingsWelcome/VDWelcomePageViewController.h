// The pages of the welcome sheet. VDWelcomePageViewController is their base: a white page whose content view keeps
// margins of 12 points, with 32 at the sides in a regular width, and a Next button that asks the sheet for the next
// page; its close action marks the welcome as seen and dismisses the sheet. The introduction and note-stores pages
// show a picture, a title and a text. Each page lays its views out by hand from the content view's margins. Owned by
// the sheet. Main queue only.
#pragma once

#include <memory>

#include "UI/Button.h"
#include "UI/Image.h"
#include "UI/Label.h"
#include "UI/TextView.h"
#include "UI/ViewController.h"

class VDWelcomePageViewController : public ui::ViewController {
public:
    static constexpr double kButtonHeight = 44;
    // Room kept under the page for the sheet's page dots.
    static constexpr double kPageDotsHeight = 26;

    const ui::ViewRef& contentView() const { return contentView_; }
    ui::Button* nextButton() const { return nextButton_.lock().get(); }

    // Asks the sheet for the page after this one.
    virtual void nextPageAction();
    // Stores YES under "skipWelcomeSheet" and dismisses the sheet, animated.
    virtual void closeAction();
    // Margins of the content view for the current horizontal size class (unspecified: unchanged).
    void updateLayoutMargins();
    void updateLayoutMarginsForTraits(const ui::TraitCollection& traits);

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void willTransitionToTraitCollection(const ui::TraitCollection& traits,
                                         ui::TransitionCoordinator* coordinator) override;
    void viewDidLayoutSubviews() override;

protected:
    // The area inside the content view's margins, above the Next button's row.
    ui::Rect contentArea() const;
    // Lays out a picture, a title and a detail view from the top of the content area down.
    void layoutPicture(ui::View* picture, ui::View* title, ui::View* detail, double top);
    static std::shared_ptr<ui::Label> makeTitleLabel(const std::string& key);

private:
    ui::ViewRef contentView_;
    std::weak_ptr<ui::Button> nextButton_;
};

class VDWelcomePageIntroViewController : public VDWelcomePageViewController {
public:
    ui::Label* titleLabel() const { return titleLabel_.lock().get(); }
    ui::TextView* detailTextView() const { return detailTextView_.lock().get(); }
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;

private:
    std::weak_ptr<ui::ImageView> pictureView_;
    std::weak_ptr<ui::Label> titleLabel_;
    std::weak_ptr<ui::TextView> detailTextView_;
};

class VDWelcomePageNotebooksViewController : public VDWelcomePageViewController {
public:
    ui::Label* titleLabel() const { return titleLabel_.lock().get(); }
    ui::Label* detailTextLabel() const { return detailTextLabel_.lock().get(); }
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;

private:
    std::weak_ptr<ui::ImageView> pictureView_;
    std::weak_ptr<ui::Label> titleLabel_;
    std::weak_ptr<ui::Label> detailTextLabel_;
};
