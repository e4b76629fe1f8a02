// The two rows of the store settings. VDSettingsStoreCell is the row of a kind of note store on the note stores
// screen: the service name with an optional account line and an optional status line below it (what the stores wait
// for, or why the switch cannot be used), an on/off switch at the right, and in the 44-point
// slot left of the switch either a spinner (the kind's stores are starting) or a red error button (one failed; the
// button wins when both are asked for). VDSettingsDetailStoreCell is the row of one store on the store details
// screen: its name, an optional badge right after it (read-only) and its folder at the right, which takes at most half
// the row. Both are plain views; the screens set their texts and flags. Main queue only.
#pragma once

#include <memory>
#include <string>

#include "MorvUI/MVSmallButton.h"
#include "UI/ActivityIndicatorView.h"
#include "UI/Image.h"
#include "UI/Label.h"
#include "UI/Switch.h"
#include "UI/TableViewCell.h"

class VDSettingsStoreCell : public ui::TableViewCell {
public:
    explicit VDSettingsStoreCell(ui::TableViewCellStyle style = ui::TableViewCellStyle::Default,
                                 std::optional<std::string> reuseIdentifier = std::nullopt);

    // The store type the row shows; the switch's and the error button's actions read it.
    const std::string& cellIdentifier() const { return cellIdentifier_; }
    void setCellIdentifier(std::string identifier) { cellIdentifier_ = std::move(identifier); }

    bool showsDetailTextLabel() const { return showsDetailTextLabel_; }
    void setShowsDetailTextLabel(bool shows);
    bool showsStatusTextLabel() const { return showsStatusTextLabel_; }
    void setShowsStatusTextLabel(bool shows);
    bool showsActivityIndicator() const { return showsActivityIndicator_; }
    void setShowsActivityIndicator(bool shows);
    bool showsErrorButton() const { return showsErrorButton_; }
    void setShowsErrorButton(bool shows);

    ui::Label* storeTextLabel() const { return storeTextLabel_.get(); }
    ui::Label* storeDetailTextLabel() const { return storeDetailTextLabel_.get(); }
    ui::Label* storeStatusTextLabel() const { return storeStatusTextLabel_.get(); }
    const std::shared_ptr<ui::Switch>& switchControl() const { return switchControl_; }
    const std::shared_ptr<MVSmallButton>& errorButton() const { return errorButton_; }
    const std::shared_ptr<ui::ActivityIndicatorView>& activityIndicatorView() const { return activityIndicatorView_; }

    // The spinner turns exactly while it is asked for and the error button is not.
    void updateActivityIndicatorState();
    // Body text for the service name, caption for the account line, at the reader's preferred size.
    void updateCellStyle();
    void prepareForReuse() override;
    void layoutSubviews() override;

private:
    std::string cellIdentifier_;
    bool showsDetailTextLabel_ = false;
    bool showsStatusTextLabel_ = false;
    bool showsActivityIndicator_ = false;
    bool showsErrorButton_ = false;
    std::shared_ptr<ui::Label> storeTextLabel_;
    std::shared_ptr<ui::Label> storeDetailTextLabel_;
    std::shared_ptr<ui::Label> storeStatusTextLabel_;
    std::shared_ptr<ui::Switch> switchControl_;
    std::shared_ptr<MVSmallButton> errorButton_;
    std::shared_ptr<ui::ActivityIndicatorView> activityIndicatorView_;
};

class VDSettingsDetailStoreCell : public ui::TableViewCell {
public:
    explicit VDSettingsDetailStoreCell(ui::TableViewCellStyle style = ui::TableViewCellStyle::Value1,
                                       std::optional<std::string> reuseIdentifier = std::nullopt);

    ui::Label* titleLabel() const { return titleLabel_.get(); }
    ui::Label* detailTitleLabel() const { return detailTitleLabel_.get(); }
    ui::ImageView* titleBadgeImageView() const { return titleBadgeImageView_.get(); }

    void updateCellStyle();
    void prepareForReuse() override;

private:
    std::shared_ptr<ui::Label> titleLabel_;
    std::shared_ptr<ui::Label> detailTitleLabel_;
    std::shared_ptr<ui::ImageView> titleBadgeImageView_;
};
