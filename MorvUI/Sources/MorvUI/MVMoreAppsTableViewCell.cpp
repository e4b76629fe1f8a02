/*
 * Shows a row of application tiles inside a table cell and acts on taps. The constructor builds
 * the collection view and reads the property list once; connect later makes the cell the data
 * source and delegate, when it is moved to a superview. From then on prepareSelectedApplication
 * turns the preferred, built-in and excluded identifiers into selectedApplications_, the array
 * that the item count, the tiles, the taps and the centring inset all read. Whatever changes that
 * array must therefore be followed by a reload.
 */
#include "MorvUI/MVMoreAppsTableViewCell.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "BundleAdditions.h"
#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/PropertyList.h"
#include "Localization.h"
#include "MorvUI/MVTextLinkControl.h"
#include "System/DesktopLauncher.h"
#include "UI/Font.h"
#include "UI/Screen.h"

namespace {

constexpr const char* kBundleName = "MorvUIResources.ios";
constexpr double kItemWidth = 80, kItemHeight = 110, kItemSpacing = 10;
constexpr std::uint64_t kCellTraitButton = 1u << 0;

struct TileMetrics {
    double iconSide, gap;
};

// Type 1 is the only special case; any other value gets the 52-point icon with the 6-point gap.
TileMetrics metricsOf(std::int64_t type) {
    return type == 1 ? TileMetrics{65, 0} : TileMetrics{52, 6};
}

// Each failure (no bundle, no file, data that does not parse or has no dictionary at its root)
// logs its own warning and returns an empty dictionary, so callers need no error path: no
// identifier is found in it later.
fnd::Dictionary readApplications() {
    auto bundle = ex_bundleNamed(kBundleName);
    if (!bundle) {
        EXLogWarning("[MOREAPPS] the interface kit's resources are missing");
        return {};
    }
    // Binary mode hands the parser the file's bytes without any newline translation.
    std::ifstream in(bundle->path() / "MorvaneApplications.plist", std::ios::binary);
    if (!in) {
        EXLogWarning("[MOREAPPS] MorvaneApplications.plist is missing");
        return {};
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    fnd::Error error;
    auto list = fnd::propertyListFromData(fnd::Data(text.begin(), text.end()), &error);
    if (!list || !list->isDictionary()) {
        EXLogWarning("[MOREAPPS] MorvaneApplications.plist cannot be read");
        return {};
    }
    return *list->getDictionary();
}

} // namespace

// ---- Tile ---------------------------------------------------------------------------------------------------------

MVMoreAppsCollectionViewCell::MVMoreAppsCollectionViewCell(const ui::Rect& frame) : ui::CollectionViewCell(frame) {
    imageView_ = ui::View::make<ui::ImageView>();
    textLabel_ = ui::View::make<ui::Label>();
    textLabel_->setTextAlignment(ui::TextAlignment::Center);
    contentView()->addSubview(imageView_);
    contentView()->addSubview(textLabel_);
    // This comes last because it lays the tile out at once, which needs both subviews in place.
    setApplicationType(0);
}

void MVMoreAppsCollectionViewCell::setApplicationType(std::int64_t type) {
    applicationType_ = type;
    // Marking and then forcing the layout applies the new metrics before this call returns. Text
    // and font should be set beforehand, since the name is measured here.
    setNeedsLayout();
    layoutIfNeeded();
}

void MVMoreAppsCollectionViewCell::setBounds(const ui::Rect& bounds) {
    ui::CollectionViewCell::setBounds(bounds);
    // Both centres are derived from the content view's size, so new bounds need a new layout pass.
    setNeedsLayout();
}

void MVMoreAppsCollectionViewCell::layoutSubviews() {
    ui::CollectionViewCell::layoutSubviews();
    // The tile's metrics for its type alone: the name ends 18 points above the bottom, at most 90 wide, and the
    // icon stands `gap` above it; both centred across the tile.
    const TileMetrics m = metricsOf(applicationType_);
    const ui::Rect b = contentView()->bounds();
    // For an 80 by 110 tile whose name measures 40.3 by 14.2, the label becomes 41 by 15 with its
    // top at 110 - 18 - 15 = 77. A type 0 icon is then centred at 77 - 6 - 26 = 45 and spans 19 to
    // 71; a type 1 icon is centred at 44.5 and spans 12 to 77. Rounding up keeps the name from
    // being cut by a fraction of a point.
    const ui::Size fits = textLabel_->sizeThatFits({90, b.height()});
    const double labelWidth = std::min(90.0, std::ceil(fits.width));
    const double labelHeight = std::ceil(fits.height);
    const double labelY = b.height() - 18 - labelHeight;
    // Bounds and centre are set instead of a frame, because setSelected may have left a scale on
    // these views and a frame would mix with it.
    textLabel_->setBounds(ui::Rect(0, 0, labelWidth, labelHeight));
    textLabel_->setCenter({b.midX(), labelY + labelHeight / 2});
    imageView_->setBounds(ui::Rect(0, 0, m.iconSide, m.iconSide));
    imageView_->setCenter({b.midX(), labelY - m.gap - m.iconSide / 2});
}

void MVMoreAppsCollectionViewCell::setSelected(bool selected) {
    ui::CollectionViewCell::setSelected(selected);
    // The animation block captures these two pointers by value, so it does not depend on the cell
    // itself staying alive.
    auto image = imageView_;
    auto label = textLabel_;
    // Deselecting goes back to the identity transform, and starts 0.2 seconds late while selecting
    // starts at once.
    const ui::AffineTransform t = selected ? ui::AffineTransform::scale(0.8, 0.8) : ui::AffineTransform();
    ui::View::animateWithDuration(
        0.3, selected ? 0 : 0.2, 0.7, 0.6, 0,
        [image, label, t] {
            image->setTransform(t);
            label->setTransform(t);
        },
        nullptr);
}

// ---- Strip --------------------------------------------------------------------------------------------------------

MVMoreAppsTableViewCell::MVMoreAppsTableViewCell(ui::TableViewCellStyle style,
                                                 std::optional<std::string> reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)) {
    layout_ = std::make_shared<ui::CollectionViewFlowLayout>();
    layout_->setItemSize({kItemWidth, kItemHeight});
    layout_->setScrollDirection(ui::CollectionViewScrollDirection::Horizontal);
    layout_->setMinimumInteritemSpacing(kItemSpacing);
    collectionView_ = std::make_shared<ui::CollectionView>(contentView()->bounds(), layout_);
    collectionView_->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
    collectionView_->setScrollEnabled(true);
    collectionView_->setAlwaysBounceHorizontal(true);
    collectionView_->setShowsHorizontalScrollIndicator(false);
    collectionView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    // The identifier must be the one that collectionViewCellForItemAtIndexPath dequeues with.
    collectionView_->registerClassForCellWithReuseIdentifier<MVMoreAppsCollectionViewCell>("cell");
    contentView()->addSubview(collectionView_);
    // A cell created lower than one tile is raised to at least 110 points, for example from 44; a
    // frame that is already higher keeps its height.
    if (contentView()->bounds().height() < kItemHeight) {
        ui::Rect f = frame();
        f.size.height = std::max(f.size.height, kItemHeight);
        ui::TableViewCell::setFrame(f);
    }
    // The list is read only here. The strip stays empty until prepareSelectedApplication picks
    // entries from it.
    applications_ = readApplications();
}

// Hooks the strip up to this cell once. It can't be done in the constructor, where no shared
// pointer owns the cell yet.
void MVMoreAppsTableViewCell::connect() {
    if (connected_) {
        return;
    }
    // Data source and delegate are shared references to this cell, available once it is shared.
    auto self = std::dynamic_pointer_cast<MVMoreAppsTableViewCell>(sharedView());
    // Leaving connected_ false here lets the next willMoveToSuperview try again.
    if (!self) {
        return;
    }
    connected_ = true;
    collectionView_->setDataSource(self);
    // This pointer shares ownership with self but points at its delegate base.
    collectionView_->setDelegate(std::shared_ptr<ui::CollectionViewDelegate>(self, self.get()));
    prepareSelectedApplication();
}

void MVMoreAppsTableViewCell::willMoveToSuperview(ui::View* superview) {
    ui::TableViewCell::willMoveToSuperview(superview);
    connect();
}

std::string MVMoreAppsTableViewCell::sectionTitle() {
    // When the lookup yields nothing, the key itself serves as the title.
    return ex_localizedStringFrom("moreapps_title", ex_bundleNamed(kBundleName), std::string("translate"),
                                  std::string("en"))
        .value_or("moreapps_title");
}

const std::vector<std::string>& MVMoreAppsTableViewCell::builtInApplicationIdentifiers() {
    static const std::vector<std::string> ids = {"1093742561", "963217485",  "1190442367", "884512039",
                                                 "1302775190", "1219048856", "1425039771"};
    return ids;
}

void MVMoreAppsTableViewCell::setPreferredApplicationIdentifiers(std::vector<std::string> ids) {
    // An equal list causes no reload. The comparison respects order, so the same identifiers
    // rearranged do rebuild the strip.
    if (ids != preferred_) {
        preferred_ = std::move(ids);
        prepareSelectedApplication();
    }
}

void MVMoreAppsTableViewCell::setExcludedApplicationIdentifiers(std::vector<std::string> ids) {
    if (ids != excluded_) {
        excluded_ = std::move(ids);
        prepareSelectedApplication();
    }
}

void MVMoreAppsTableViewCell::prepareSelectedApplication() {
    // Preferred identifiers come first in their given order, followed by the built-in ones not
    // among them. Preferring "884512039" puts it in front and leaves the other six in their usual
    // sequence. A preferred identifier need not be built in, and one listed twice is kept twice.
    std::vector<std::string> order = preferred_;
    for (const auto& id : builtInApplicationIdentifiers()) {
        if (std::find(preferred_.begin(), preferred_.end(), id) == preferred_.end()) {
            order.push_back(id);
        }
    }
    selectedApplications_.clear();
    for (const auto& id : order) {
        // Exclusion is checked after the merge, so it wins over preference.
        if (std::find(excluded_.begin(), excluded_.end(), id) != excluded_.end()) {
            continue;
        }
        auto it = applications_.find(id);
        // Identifiers without a dictionary in the property list are dropped silently, so the strip
        // can be shorter than the order.
        if (it != applications_.end() && it->second.isDictionary()) {
            selectedApplications_.push_back(it->second);
        }
    }
    collectionView_->reloadData();
}

void MVMoreAppsTableViewCell::setFrame(const ui::Rect& frame) {
    ui::TableViewCell::setFrame(frame);
    if (layout_) {
        layout_->invalidateLayout(); // the centring inset follows the width
    }
}

void MVMoreAppsTableViewCell::layoutSubviews() {
    ui::TableViewCell::layoutSubviews();
    // The strip fills the content view, whatever height the table gave the row.
    if (collectionView_->frame() != contentView()->bounds()) {
        collectionView_->setFrame(contentView()->bounds());
        layout_->invalidateLayout();
    }
}

std::size_t MVMoreAppsTableViewCell::collectionViewNumberOfItemsInSection(ui::CollectionView&, std::size_t) {
    return selectedApplications_.size();
}

ui::CollectionViewCellRef MVMoreAppsTableViewCell::collectionViewCellForItemAtIndexPath(ui::CollectionView& view,
                                                                                        const ui::IndexPath& path) {
    auto cell = view.dequeueReusableCellWithReuseIdentifier("cell", path);
    auto tile = std::dynamic_pointer_cast<MVMoreAppsCollectionViewCell>(cell);
    if (!tile) {
        return cell;
    }
    // The row indexes the array unchecked; it is valid as long as the collection view was reloaded
    // after the last change.
    const fnd::Value& entry = selectedApplications_[path.row];
    tile->imageView()->setImage(ui::Image::imageNamed(entry["icon"].stringValue(), ex_bundleNamed(kBundleName)));
    tile->textLabel()->setFont(ui::Font::systemFontOfSize(12));
    tile->textLabel()->setTextColor(gfx::Color::colorWithRed(0.38, 0.38, 0.45, 1));
    tile->textLabel()->setText(entry["name"].stringValue());
    const bool ios = entry["ios"].boolValue();
    tile->setIsAccessibilityElement(true);
    tile->setAccessibilityTraits(ios ? kCellTraitButton : kMVAccessibilityTraitLink);
    tile->setAccessibilityLabel(entry["name"].stringValue() + " (" + (ios ? "iOS" : "macOS") + ")");
    // Tiles are reused, so both branches set the corner radius, masking and border width.
    // Otherwise a macOS tile could keep the rounded border of an iOS tile shown in it before.
    auto& iconLayer = *tile->imageView()->layer();
    if (ios) {
        iconLayer.setCornerRadius(10.5);
        iconLayer.setMasksToBounds(true);
        // One pixel of the screen in points: 0.5 at a scale of 2.
        iconLayer.setBorderWidth(1 / ui::Screen::mainScreen()->scale());
        iconLayer.setBorderColor(gfx::Color::colorWithWhite(0.85, 1));
    } else {
        iconLayer.setCornerRadius(0);
        iconLayer.setMasksToBounds(false);
        iconLayer.setBorderWidth(0);
    }
    // This must follow the font and the text, because it measures the name and lays the tile out
    // immediately.
    tile->setApplicationType(ios ? 0 : 1);
    return tile;
}

void MVMoreAppsTableViewCell::collectionViewDidSelectItemAtIndexPath(ui::CollectionView& view,
                                                                     const ui::IndexPath& path) {
    // The tap is only a momentary highlight: the tile is deselected after 0.2 seconds, whatever
    // happens below. The weak pointer keeps the pending block from prolonging the collection
    // view's life.
    std::weak_ptr<ui::View> weakView = view.sharedView();
    fnd::DispatchQueue::main()->after(0.2, [weakView, path] {
        if (auto v = std::static_pointer_cast<ui::CollectionView>(weakView.lock())) {
            v->deselectItemAtIndexPath(path, true);
        }
    });
    if (path.row >= selectedApplications_.size()) {
        return;
    }
    const fnd::Value& entry = selectedApplications_[path.row];
    if (entry["ios"].boolValue()) {
        auto sheet = std::make_shared<ui::StoreProductViewController>();
        sheet->setDelegate(std::dynamic_pointer_cast<MVMoreAppsTableViewCell>(sharedView()));
        sheet->loadProductWithParameters({{ui::kStoreProductParameterITunesItemIdentifier, entry["identifier"]},
                                          {ui::kStoreProductParameterAffiliateToken, kAffiliateToken},
                                          {ui::kStoreProductParameterCampaignToken, kCampaignToken},
                                          {ui::kStoreProductParameterProviderToken, kCampaignToken}},
                                         nullptr);
        // The presenter is held weakly; if none was set or it is gone, no sheet appears.
        if (auto presenting = presenting_.lock()) {
            presenting->presentViewController(sheet, true);
        }
        return;
    }
    const std::string url = entry["url"].stringValue();
    const std::string scheme = sys::DesktopLauncher::schemeOfURL(url);
    if (scheme != "http" && scheme != "https") {
        EXLogWarning("[MOREAPPS] not opening an address of the scheme \"%s\"", scheme.c_str());
        return;
    }
    auto& launcher = sys::DesktopLauncher::shared();
    if (launcher.canOpenURL(url)) {
        launcher.openURL(url, std::function<void(bool, const std::optional<fnd::Error>&)>());
    }
}

std::optional<ui::EdgeInsets>
MVMoreAppsTableViewCell::collectionViewLayoutInsetForSectionAtIndex(ui::CollectionView&, ui::CollectionViewLayout&,
                                                                    std::size_t) {
    const double n = double(selectedApplications_.size());
    // Three tiles take 3 * 80 + 2 * 10 = 260 points, so a 320-point cell gets a left inset of 30.
    // Seven take 620 and get no inset. The max keeps an empty strip from counting a negative gap.
    const double strip = n * kItemWidth + std::max(0.0, n - 1) * kItemSpacing;
    const double width = contentView()->bounds().width();
    if (strip < width) {
        return ui::EdgeInsets{0, (width - strip) / 2, 0, 0};
    }
    return ui::EdgeInsets{};
}

void MVMoreAppsTableViewCell::productViewControllerDidFinish(ui::StoreProductViewController& controller) {
    controller.dismissViewControllerAnimated(true);
}
