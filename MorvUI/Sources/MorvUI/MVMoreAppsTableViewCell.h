// MVMoreAppsTableViewCell: a table cell holding a horizontally scrolling strip of the maker's applications, each a
// tile (MVMoreAppsCollectionViewCell) with its icon and name, read from the kit's "MorvaneApplications.plist". A
// tile of an iOS application opens the store's product sheet (ui::StoreProductViewController) from
// presentingViewController; one of a macOS application opens its web address in the browser (http and https only).
// Few tiles stand centred; more than fit start at the left edge and scroll. A missing or malformed property list
// gives an empty strip and one warning. Main queue only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Foundation/Value.h"
#include "UI/CollectionView.h"
#include "UI/CollectionViewLayout.h"
#include "UI/Image.h"
#include "UI/Label.h"
#include "UI/StoreProductViewController.h"
#include "UI/TableViewCell.h"

// One tile: the icon above the name. Type 0 is the iOS look (52-point icon with rounded corners and a hairline
// border, 6 points above the name), 1 the macOS look (65-point icon, no gap). Selection shrinks both to 0.8.
class MVMoreAppsCollectionViewCell : public ui::CollectionViewCell {
public:
    explicit MVMoreAppsCollectionViewCell(const ui::Rect& frame = ui::Rect());

    const std::shared_ptr<ui::ImageView>& imageView() const { return imageView_; }
    const std::shared_ptr<ui::Label>& textLabel() const { return textLabel_; }
    std::int64_t applicationType() const { return applicationType_; }
    // Stores the type and lays the tile out with its metrics.
    void setApplicationType(std::int64_t type);
    void setSelected(bool selected) override;
    void setBounds(const ui::Rect& bounds) override;
    void layoutSubviews() override;

private:
    std::shared_ptr<ui::ImageView> imageView_;
    std::shared_ptr<ui::Label> textLabel_;
    std::int64_t applicationType_ = 0;
};

class MVMoreAppsTableViewCell : public ui::TableViewCell,
                                public ui::CollectionViewDataSource,
                                public ui::CollectionViewDelegateFlowLayout,
                                public ui::StoreProductViewControllerDelegate {
public:
    // The maker's affiliate token and the campaign the product sheet is opened for.
    static constexpr const char* kAffiliateToken = "mv7q2k9";
    static constexpr const char* kCampaignToken = "moreapps";

    MVMoreAppsTableViewCell(ui::TableViewCellStyle style = ui::TableViewCellStyle::Default,
                            std::optional<std::string> reuseIdentifier = std::string("kCellReuseIdentifierMoreApps"));

    // The title of the section that shows the strip.
    static std::string sectionTitle();
    // The built-in order of the maker's applications by store identifier.
    static const std::vector<std::string>& builtInApplicationIdentifiers();

    const std::vector<std::string>& preferredApplicationIdentifiers() const { return preferred_; }
    void setPreferredApplicationIdentifiers(std::vector<std::string> ids);
    const std::vector<std::string>& excludedApplicationIdentifiers() const { return excluded_; }
    void setExcludedApplicationIdentifiers(std::vector<std::string> ids);
    const std::weak_ptr<ui::ViewController>& presentingViewController() const { return presenting_; }
    void setPresentingViewController(std::weak_ptr<ui::ViewController> c) { presenting_ = std::move(c); }

    const std::shared_ptr<ui::CollectionView>& collectionView() const { return collectionView_; }
    const std::shared_ptr<ui::CollectionViewFlowLayout>& collectionViewFlowLayout() const { return layout_; }
    const fnd::Dictionary& applications() const { return applications_; }
    const fnd::Array& selectedApplications() const { return selectedApplications_; }

    // Builds the strip from the order and the exclusions, and reloads it.
    void prepareSelectedApplication();

    void setFrame(const ui::Rect& frame) override;
    void layoutSubviews() override;
    std::size_t collectionViewNumberOfItemsInSection(ui::CollectionView&, std::size_t) override;
    ui::CollectionViewCellRef collectionViewCellForItemAtIndexPath(ui::CollectionView& view,
                                                                   const ui::IndexPath& path) override;
    void collectionViewDidSelectItemAtIndexPath(ui::CollectionView& view, const ui::IndexPath& path) override;
    std::optional<ui::EdgeInsets>
    collectionViewLayoutInsetForSectionAtIndex(ui::CollectionView&, ui::CollectionViewLayout&, std::size_t) override;
    void productViewControllerDidFinish(ui::StoreProductViewController& controller) override;
    void willMoveToSuperview(ui::View* superview) override;

private:
    void connect();

    std::vector<std::string> preferred_, excluded_;
    std::weak_ptr<ui::ViewController> presenting_;
    std::shared_ptr<ui::CollectionView> collectionView_;
    std::shared_ptr<ui::CollectionViewFlowLayout> layout_;
    fnd::Dictionary applications_;
    fnd::Array selectedApplications_;
    bool connected_ = false;
};
