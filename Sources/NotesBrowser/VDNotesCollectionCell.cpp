/*
 * Builds a grid cell whose card slides aside over a pane of three buttons, and keeps its looks in
 * step with its state. The constructor makes the view tree with provisional sizes; layoutSubviews
 * gives the real ones and connects the scroll view to the cell. A user's drag is settled in
 * scrollViewWillEndDragging, other changes in setSwiped; both go through setSwipedState, so that
 * swiped_ and the tap that closes the card agree. Only swipes made by the user are passed on to
 * the grid. As the card moves, scrollViewDidScroll keeps the button pane in place behind it.
 */
#include "VDNotesCollectionCell.h"

#include <algorithm>
#include <cmath>

#include "UI/Font.h"
#include "UI/Layer.h"
#include "UI/Screen.h"
#include "VDNotesCollectionView.h"
#include "VDNotesGridMetrics.h"
#include "VDSwipeScrolling.h"

namespace {

constexpr double kInset = 3;
constexpr double kRibbonSide = 34;
const gfx::Color kPaneGrey = gfx::Color::colorWithRed(0.651, 0.651, 0.675, 1);
const gfx::Color kSystemRed = gfx::Color::colorWithRed(0.984, 0.243, 0.227, 1);
const gfx::Color kSelectionYellow = gfx::Color::colorWithRed(0.996, 0.871, 0.329, 1);
const gfx::Color kRibbonFill = gfx::Color::colorWithWhite(0.3, 0.9);
const gfx::Color kCellWhite = gfx::Color::colorWithWhite(1, 1);

// The sync-status corner's background: the top-right triangle of a square whose top-right corner is rounded.
ui::ImagePtr ribbonBackgroundImage() {
    // Drawn once, at the first call, and shared by the cells from then on; the screen's scale at
    // that moment is the one it keeps. The path leaves the corner square: the rounding comes from
    // the card, which clips its subviews.
    static const ui::ImagePtr image = ui::Image::imageWithSize(
        {kRibbonSide, kRibbonSide}, false, ui::Screen::mainScreen()->scale(), [](gfx::Context& context) {
            gfx::Path triangle;
            triangle.moveTo({0, 0});
            triangle.lineTo({kRibbonSide, 0});
            triangle.lineTo({kRibbonSide, kRibbonSide});
            triangle.close();
            context.addPath(triangle);
            context.setFillColor(kRibbonFill);
            context.fillPath();
        });
    return image;
}

} // namespace

// ---- Scroll view and store button -------------------------------------------------------------------------------

bool VDNotesCollectionCellScrollView::gestureRecognizerShouldBegin(ui::GestureRecognizer& recognizer) {
    // The base class is asked first for any recognizer, and its answer stands for all but the
    // scroll view's own pan. For that pan it is only one input, next to the sideways movement and
    // whether the card is already open.
    const bool answer = ui::ScrollView::gestureRecognizerShouldBegin(recognizer);
    if (&recognizer != panGestureRecognizer().get()) {
        return answer;
    }
    return vd_swipePanShouldBegin(answer, panGestureRecognizer()->translationInView(this).x, cell && cell->swiped());
}

void VDNoteVerticalContentButton::setSwipeLength(double length) {
    // The cell passes the length in on every layout pass, so an unchanged value must not ask for
    // yet another layout.
    if (length != swipeLength_) {
        swipeLength_ = length;
        setNeedsLayout();
    }
}

void VDNoteVerticalContentButton::setTitleImageInset(double inset) {
    if (inset != titleImageInset_) {
        titleImageInset_ = inset;
        setNeedsLayout();
    }
}

// The base class supplies only the sizes; the positions are worked out here. The shift moves the
// centre from the middle of the button to the middle of its last swipeLength_ points: with a width
// of 160 and a swipe length of 60 it is 50, so the image is centred on 130, halfway between 100
// and 160.
ui::Rect VDNoteVerticalContentButton::imageRectForContentRect(const ui::Rect& r) const {
    const ui::Rect i = ui::Button::imageRectForContentRect(r), t = ui::Button::titleRectForContentRect(r);
    const double total = i.height() + titleImageInset_ + t.height();
    const double shift = vd_roundPoint((bounds().width() - swipeLength_) / 2);
    return ui::Rect(vd_roundPoint((r.width() - i.width()) / 2) + shift, vd_roundPoint((r.height() - total) / 2) + 1,
                    i.width(), i.height());
}

ui::Rect VDNoteVerticalContentButton::titleRectForContentRect(const ui::Rect& r) const {
    const ui::Rect i = ui::Button::imageRectForContentRect(r), t = ui::Button::titleRectForContentRect(r);
    // The total and the shift must be the same as in imageRectForContentRect, or image and title
    // drift apart. In a height of 60, with an image of 20, an inset of 4 and a title of 12, the
    // total is 36: the image starts at 13 and the title at 37.
    const double total = i.height() + titleImageInset_ + t.height();
    const double shift = vd_roundPoint((bounds().width() - swipeLength_) / 2);
    return ui::Rect(vd_roundPoint((r.width() - t.width()) / 2) + shift,
                    vd_roundPoint((r.height() - total) / 2) + i.height() + titleImageInset_ + 1, t.width(), t.height());
}

// ---- Construction -----------------------------------------------------------------------------------------------

VDNotesCollectionCell::VDNotesCollectionCell(const ui::Rect& frame) : ui::CollectionViewCell(frame) {
    const ui::Rect inset = contentView()->bounds().insetBy(kInset, kInset);
    constexpr std::uint32_t flexibleSize = ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight;

    scrollView_ = ui::View::make<VDNotesCollectionCellScrollView>(inset);
    // The order in which subviews are added is their stacking order: the scroll view lies lowest,
    // the corner mask over it and the selection frame on top. Inside the scroll view the button
    // pane comes before the card, so the closed card covers it.
    scrollView_->cell = this;
    vd_setUpSwipeScrollView(*scrollView_);
    contentView()->addSubview(scrollView_);

    // The corner mask: a frame in the cell's background colour whose inner edge is rounded, over the card.
    roundedMaskView_ = ui::View::make(inset);
    roundedMaskView_->setAutoresizingMask(flexibleSize);
    // The mask covers the whole scroll view, so touches have to pass through it to reach the card
    // and the buttons.
    roundedMaskView_->setUserInteractionEnabled(false);
    contentView()->addSubview(roundedMaskView_);

    scrollStaticView_ = ui::View::make();
    scrollView_->addSubview(scrollStaticView_);
    // The 24 by 24 size is provisional, but the ribbon and the tag line below are placed against
    // it and follow by their autoresizing masks. When the card becomes 100 by 140, the ribbon
    // moves from x -10 to 66 and the tag line from y 20 to 136, both still touching their edges.
    scrollSwipeView_ = ui::View::make(ui::Rect(0, 0, 24, 24));
    scrollSwipeView_->setBackgroundColor(kCellWhite);
    scrollSwipeView_->layer()->setCornerRadius(8);
    // The card clips its thumbnail, which may reach below it (layoutThumbnail).
    scrollSwipeView_->setClipsToBounds(true);
    scrollView_->addSubview(scrollSwipeView_);

    imageView_ = ui::View::make<ui::ImageView>(scrollSwipeView_->bounds());
    imageView_->setContentMode(ui::ContentMode::ScaleAspectFill);
    imageView_->setClipsToBounds(true);
    imageView_->layer()->setCornerRadius(8);
    imageView_->setBackgroundColor(kCellWhite);
    scrollSwipeView_->addSubview(imageView_);

    indicatorRibbonView_ = std::make_shared<ui::Button>(ui::Rect(24 - kRibbonSide, 0, kRibbonSide, kRibbonSide));
    indicatorRibbonView_->setAutoresizingMask(ui::kAutoresizingFlexibleLeftMargin |
                                              ui::kAutoresizingFlexibleBottomMargin);
    indicatorRibbonView_->setUserInteractionEnabled(false);
    indicatorRibbonView_->setTintColor(kCellWhite);
    indicatorRibbonView_->setContentHorizontalAlignment(ui::ControlContentHorizontalAlignment::Right);
    indicatorRibbonView_->setContentVerticalAlignment(ui::ControlContentVerticalAlignment::Top);
    indicatorRibbonView_->setBackgroundImage(ribbonBackgroundImage(), ui::kControlStateNormal);
    indicatorRibbonView_->setHidden(true);
    scrollSwipeView_->addSubview(indicatorRibbonView_);

    storeRibbonView_ = std::make_shared<ui::Button>();
    storeRibbonView_->setBackgroundColor(kRibbonFill);
    storeRibbonView_->setTitleColor(kCellWhite, ui::kControlStateNormal);
    storeRibbonView_->setUserInteractionEnabled(false);
    storeRibbonView_->setContentEdgeInsets({3, 4, 3, 4});
    // The title stands 4 points right of the icon; the ribbon is made 4 points wider for it.
    storeRibbonView_->setTitleEdgeInsets({0, 4, 0, -4});
    storeRibbonView_->setTintColor(kCellWhite);
    storeRibbonView_->setContentHorizontalAlignment(ui::ControlContentHorizontalAlignment::Left);
    storeRibbonView_->titleLabel()->setFont(ui::Font::systemFontOfSize(12));
    storeRibbonView_->titleLabel()->setLineBreakMode(ui::LineBreakMode::ByTruncatingTail);
    storeRibbonView_->setHidden(true);
    scrollSwipeView_->addSubview(storeRibbonView_);

    tagLineView_ = ui::View::make<VDTagLineView>(ui::Rect(0, 20, 24, 4));
    tagLineView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleTopMargin);
    tagLineView_->setRoundingCorners(4 | 8);
    tagLineView_->setCornerRadii({7, 7});
    scrollSwipeView_->addSubview(tagLineView_);

    // Added after the thumbnail, the ribbons and the tag line so that it dims them all; the
    // activity indicator is added later and stays undimmed.
    highlightedView_ = ui::View::make(scrollSwipeView_->bounds());
    highlightedView_->setAutoresizingMask(flexibleSize);
    highlightedView_->setBackgroundColor(gfx::Color::colorWithWhite(0, 1));
    highlightedView_->layer()->setCornerRadius(8);
    highlightedView_->setUserInteractionEnabled(false);
    highlightedView_->setAlpha(0);
    scrollSwipeView_->addSubview(highlightedView_);

    activityIndicatorView_ = std::make_shared<ui::ActivityIndicatorView>(ui::ActivityIndicatorViewStyle::WhiteLarge);
    activityIndicatorView_->setHidesWhenStopped(true);
    scrollSwipeView_->addSubview(activityIndicatorView_);

    backgroundStaticView_ = ui::View::make();
    backgroundStaticView_->setBackgroundColor(kPaneGrey);
    scrollStaticView_->addSubview(backgroundStaticView_);
    // Kept under its own type before it goes to makeSwipeButton, which returns a plain button:
    // layoutSubviews also needs to set this one's title inset.
    storageButton_ = std::make_shared<VDNoteVerticalContentButton>();
    makeSwipeButton(storageButton_, {}, kPaneGrey, VDNoteCellSwipeButtonTypeStore);
    // The glyph buttons place their image as the store button does: centred on the visible part of the column.
    tagButton_ = makeSwipeButton(std::make_shared<VDNoteVerticalContentButton>(), "noteCellTag", kPaneGrey,
                                 VDNoteCellSwipeButtonTypeTags);
    deleteButton_ = makeSwipeButton(std::make_shared<VDNoteVerticalContentButton>(), "noteCellTrash", kSystemRed,
                                    VDNoteCellSwipeButtonTypeDelete);

    selectionView_ = ui::View::make();
    selectionView_->layer()->setBorderWidth(2);
    selectionView_->layer()->setBorderColor(kSelectionYellow);
    selectionView_->layer()->setCornerRadius(11);
    selectionView_->setUserInteractionEnabled(false);
    selectionView_->setHidden(true);
    contentView()->addSubview(selectionView_);

    // The order here decides which frame of the swipe column each button gets. Every entry must be
    // a VDNoteVerticalContentButton, since layoutSubviews casts them without a check.
    swipeButtons_ = {tagButton_, storageButton_, deleteButton_};
    // The state is changed before the grid is told, so didSwipeDrivenByUser finds the card closed
    // and leaves the other cells alone.
    scrollSwipeViewTapRecognizer_ = std::make_shared<ui::TapGestureRecognizer>([this](ui::GestureRecognizer&) {
        setSwiped(false, true);
        didSwipeDrivenByUser();
    });
    // Enabled only while the card is open (setSwipedState), so that a tap on a resting card is not
    // taken from the grid.
    scrollSwipeViewTapRecognizer_->setEnabled(false);
    scrollSwipeView_->addGestureRecognizer(scrollSwipeViewTapRecognizer_);
    updateCellSelectionStyle();
}

std::shared_ptr<ui::Button> VDNotesCollectionCell::makeSwipeButton(std::shared_ptr<ui::Button> button,
                                                                   const std::string& imageName,
                                                                   const gfx::Color& color,
                                                                   VDNoteCellSwipeButtonType type) {
    button->setContentHorizontalAlignment(ui::ControlContentHorizontalAlignment::Right);
    button->setBackgroundColor(color);
    button->setTintColor(kCellWhite);
    button->setTitleColor(kCellWhite, ui::kControlStateNormal);
    button->setTitleColor(gfx::Color::colorWithWhite(1, 0.4), ui::kControlStateDisabled);
    button->titleLabel()->setFont(ui::Font::systemFontOfSize(10));
    // An empty name, or one for which no image is found, leaves the button without a picture; the
    // rest of its set-up is the same.
    if (!imageName.empty()) {
        if (auto image = ui::Image::imageNamed(imageName)) {
            button->setImage(image->imageWithRenderingMode(ui::ImageRenderingMode::AlwaysTemplate),
                             ui::kControlStateNormal);
        }
    }
    button->addTarget(
        nullptr,
        [this, type](ui::Control&, ui::Event*) {
            // The grid is looked up when the button is pressed, not when it is made: the cell is
            // still under construction then and belongs to no grid.
            if (auto* grid = notesCollectionView()) {
                grid->notifySwipeButtonSelectionOfType(type, *this);
            }
        },
        ui::kControlEventTouchUpInside);
    scrollStaticView_->addSubview(button);
    return button;
}

VDNotesCollectionView* VDNotesCollectionCell::notesCollectionView() const {
    // Null while the cell is in no collection view or in one of another type, so callers have to
    // check the answer.
    return dynamic_cast<VDNotesCollectionView*>(collectionView());
}

// ---- States -----------------------------------------------------------------------------------------------------

void VDNotesCollectionCell::setBackgroundColor(std::optional<gfx::Color> color) {
    // Not filled under a resting card: every frame that draws the card would fill the cell and its scroll view
    // again, over the grid's own fill of the same colour.
    gridColor_ = color;
    // The pane can keep the colour all the time, because it is hidden while the card rests and so
    // is not drawn then.
    scrollStaticView_->setBackgroundColor(color);
    updateSwipeBackground();
    if (color) {
        // The mask's frame shows the grid's colour around the card's rounded corners.
        roundedMaskView_->layer()->setBorderColor(*color);
    }
}

void VDNotesCollectionCell::updateSwipeBackground() {
    // While the card is pulled aside the scroll view keeps an opaque background, so that a swipe's frames move its
    // pixels instead of drawing the cell again.
    const std::optional<gfx::Color> color = scrollView_->contentOffset().x > 0 ? gridColor_ : std::nullopt;
    // This runs on every step of a scroll, so the colour is set only when it really changes, which
    // is when the card leaves or reaches its closed position.
    if (scrollView_->backgroundColor() != color) {
        scrollView_->setBackgroundColor(color);
    }
}

void VDNotesCollectionCell::setSelected(bool selected) {
    ui::CollectionViewCell::setSelected(selected);
    updateCellSelectionStyle();
}

void VDNotesCollectionCell::setHighlighted(bool highlighted) {
    ui::CollectionViewCell::setHighlighted(highlighted);
    updateCellSelectionStyle();
}

void VDNotesCollectionCell::setThumbnail(ui::ImagePtr image) {
    // An opaque thumbnail covers the whole card (layoutThumbnail): the card's white under it is never seen, and not
    // filled (a frame of search results draws a dozen cards anew).
    const bool covers = image && image->image() && image->image()->CGImage() && !image->image()->CGImage()->hasAlpha();
    // The move empties `image`, so whether it covers the card had to be settled before this line.
    imageView_->setImage(std::move(image));
    // White stays under the card when there is no image, when it has no bitmap to ask, or when the
    // bitmap has an alpha channel.
    const std::optional<gfx::Color> white = covers ? std::nullopt : std::optional(kCellWhite);
    imageView_->setBackgroundColor(white);
    scrollSwipeView_->setBackgroundColor(white);
    // The image view's height depends on the proportions of the new image, so it cannot wait for
    // the next layout of the cell.
    layoutThumbnail();
}

void VDNotesCollectionCell::layoutThumbnail() {
    // A page's thumbnail is a square from its top or, for a note of a package, the whole page: the card shows the
    // top of either, where a page's title and first lines are, never a band from its middle.
    const ui::Size card = scrollSwipeView_->bounds().size;
    double height = card.height;
    if (const ui::ImagePtr& image = imageView_->image()) {
        const ui::Size size = image->size();
        // Compares the proportions by cross-multiplying. On a card of 100 by 140, an image of 200
        // by 400 is taller (40000 against 28000), so the view becomes 200 high and the card cuts
        // off the lowest 60. A square image keeps the height of 140 and is cropped equally at both
        // sides by the aspect fill. The width test also keeps the division below from dividing by
        // zero.
        if (size.width > 0 && size.height * card.width > size.width * card.height) {
            height = card.width * size.height / size.width;
        }
    }
    imageView_->setFrame(ui::Rect(0, 0, card.width, height));
}

void VDNotesCollectionCell::prepareForReuse() {
    ui::CollectionViewCell::prepareForReuse();
    // Closed without animation, so that the next note does not appear with its card sliding. The
    // check mark, ribbons, activity indicator and thumbnail are not reset here; whoever fills the
    // cell again has to set them.
    setSwiped(false, false);
    updateCellSelectionStyle();
}

void VDNotesCollectionCell::setChecked(bool checked) {
    if (checked != checked_) {
        checked_ = checked;
        updateCellSelectionStyle();
    }
}

void VDNotesCollectionCell::setSwipeEnabled(bool enabled) {
    if (vd_setSwipeEnabled(swipeEnabled_, *scrollView_, enabled) && !enabled) {
        // A card left open after swiping is turned off could not be dragged shut, so it is closed
        // at once.
        setSwiped(false, false);
    }
}

void VDNotesCollectionCell::setShowsActivityIndicator(bool shows) {
    if (shows == showsActivityIndicator_) {
        return;
    }
    showsActivityIndicator_ = shows;
    shows ? activityIndicatorView_->startAnimating() : activityIndicatorView_->stopAnimating();
}

void VDNotesCollectionCell::setRibbonIndicator(std::uint64_t indicator) {
    if (indicator == ribbonIndicator_) {
        return;
    }
    ribbonIndicator_ = indicator;
    // Only the None indicator hides the ribbon. Another indicator without an image name still
    // shows the corner's background, with no glyph on it.
    indicatorRibbonView_->setHidden(indicator == VDNoteCellRibbonIndicatorNone);
    const auto name = vd_ribbonIndicatorImageName(indicator);
    ui::ImagePtr image = name ? ui::Image::imageNamed(*name) : nullptr;
    indicatorRibbonView_->setImage(image ? image->imageWithRenderingMode(ui::ImageRenderingMode::AlwaysTemplate)
                                         : nullptr,
                                   ui::kControlStateNormal);
    if (name) {
        indicatorRibbonView_->setImageEdgeInsets(vd_ribbonIndicatorImageInsets(indicator));
    }
}

void VDNotesCollectionCell::setStoreRibbonStyle(std::uint64_t style) {
    if (style != storeRibbonStyle_) {
        storeRibbonStyle_ = style;
        layoutStoreRibbonIfNeeded();
    }
}

void VDNotesCollectionCell::setStoreRibbonContentsWithImage(ui::ImagePtr image, const std::string& text) {
    // The images are compared by pointer, so an equal picture in a new object lays the ribbon out
    // again.
    if (image == storeRibbonImage_ && text == storeRibbonTitle_) {
        return;
    }
    storeRibbonImage_ = std::move(image);
    storeRibbonTitle_ = text;
    layoutStoreRibbonIfNeeded();
}

// Does the full work whenever the style is not 0; the comparing is left to the setters. Style 2
// shows icon and title, any other non-zero style the icon alone. The tag line must already be in
// place, as the ribbon stands on it.
void VDNotesCollectionCell::layoutStoreRibbonIfNeeded() {
    storeRibbonView_->setHidden(storeRibbonStyle_ == 0);
    if (storeRibbonStyle_ == 0) {
        return;
    }
    storeRibbonView_->setImage(
        storeRibbonImage_ ? storeRibbonImage_->imageWithRenderingMode(ui::ImageRenderingMode::AlwaysTemplate) : nullptr,
        ui::kControlStateNormal);
    storeRibbonView_->setTitle(storeRibbonStyle_ == 2 ? std::optional(storeRibbonTitle_) : std::nullopt,
                               ui::kControlStateNormal);
    const ui::Size fitted = storeRibbonView_->sizeThatFits({});
    const bool hasTitle = storeRibbonStyle_ == 2 && !storeRibbonTitle_.empty();
    // With a title and a cell 100 wide, a fitted width of 60 gives 64, while 120 is cut to 92 and
    // the title is truncated. In a cell narrower than 8 the limit is negative, which the max below
    // turns into 0.
    const double width = std::min(fitted.width + (hasTitle ? 4 : 0), contentView()->bounds().width() - 8);
    const double height = fitted.height;
    // The ribbon's lower edge ends 4 points above the tag line: with the line at y 90 and a height
    // of 20, it starts at 66.
    storeRibbonView_->setFrame(ui::Rect(0, tagLineView_->frame().y() - height - 4, std::max(width, 0.0), height));
    storeRibbonView_->layoutSubviews();
}

void VDNotesCollectionCell::updateCellSelectionStyle() {
    // Highlighting and selection share one dimming, while the check mark is a state of its own
    // with the yellow frame; a cell can show both.
    highlightedView_->setAlpha(isHighlighted() || isSelected() ? 0.5 : 0);
    selectionView_->setHidden(!checked_);
}

// ---- Layout and swiping -----------------------------------------------------------------------------------------

void VDNotesCollectionCell::layoutSubviews() {
    ui::CollectionViewCell::layoutSubviews();
    if (!scrollView_->delegate().lock()) {
        // The cell hears its card's scrolling; it exists as a shared object only once it has been made.
        scrollView_->setDelegate(std::dynamic_pointer_cast<ui::ScrollViewDelegate>(shared_from_this()));
    }
    const ui::Size size = bounds().size;
    // Worked out first, because the buttons, the content size, the column and the offset below all
    // depend on it.
    swipeLength_ = vd_noteCellSwipeLength(size);
    storageButton_->setTitleImageInset(vd_noteCellTitleImageInset(size));
    for (const auto& button : swipeButtons_) {
        static_cast<VDNoteVerticalContentButton&>(*button).setSwipeLength(swipeLength_);
    }
    const ui::Size scrollSize = scrollView_->bounds().size;
    // The content is wider than the view by exactly the swipe length, so a view of 100 with a
    // length of 60 scrolls to 60 at most, which is the open position.
    scrollView_->setContentSize({scrollSize.width + swipeLength_, scrollSize.height});
    scrollSwipeView_->setFrame(ui::Rect(0, 0, scrollSize.width, scrollSize.height));
    layoutThumbnail();
    scrollStaticView_->setFrame(ui::Rect(scrollView_->contentOffset().x, 0, scrollSize.width, scrollSize.height));
    const auto column =
        vd_swipeColumnLayout(scrollSize, swipeLength_, ui::Screen::mainScreen()->scale(), swipeButtons_.size());
    backgroundStaticView_->setFrame(column.fillFrame);
    for (std::size_t i = 0; i < swipeButtons_.size(); ++i) {
        swipeButtons_[i]->setFrame(column.buttonFrames[i]);
    }
    // The mask starts 1 point inside the cell and its border is 2 wide, so its inner edge lies at
    // 3, where the card begins. The inner radius is 10 less 2, which is the card's 8. These
    // numbers have to change together with kInset and the card's radius.
    roundedMaskView_->setFrame(contentView()->bounds().insetBy(kInset - 2, kInset - 2));
    roundedMaskView_->layer()->setBorderWidth(2);
    roundedMaskView_->layer()->setCornerRadius(10);
    selectionView_->setFrame(contentView()->bounds());
    const ui::Size spinner = activityIndicatorView_->bounds().size;
    activityIndicatorView_->setFrame(ui::Rect(vd_roundPoint((scrollSize.width - spinner.width) / 2),
                                              vd_roundPoint((scrollSize.height - spinner.height) / 2), spinner.width,
                                              spinner.height));
    layoutStoreRibbonIfNeeded();
    // Puts the card back at the resting place of its state, so that an open card stays fully open
    // when a new size changes the swipe length.
    scrollView_->setContentOffset({swiped_ ? swipeLength_ : 0, 0});
    // Hiding and background both follow the offset, so they come after it is set and do not rely
    // on a scroll callback having run.
    scrollStaticView_->setHidden(scrollView_->contentOffset().x <= 0);
    updateSwipeBackground();
}

// Changes the flag and the tap recognizer but not the offset, so that a drag can use it while the
// scroll view itself travels to the target.
void VDNotesCollectionCell::setSwipedState(bool swiped) {
    if (swiped == swiped_) {
        return;
    }
    swiped_ = swiped;
    scrollSwipeViewTapRecognizer_->setEnabled(swiped);
}

void VDNotesCollectionCell::setSwiped(bool swiped, bool animated) {
    // Compares with the settled state, not the offset: a closed card in the middle of a drag is
    // not moved by a call to close it. The grid is not told of changes made here.
    if (swiped == swiped_) {
        return;
    }
    setSwipedState(swiped);
    const ui::Point target{swiped ? swipeLength_ : 0, 0};
    if (animated) {
        // The animation holds the scroll view itself and not the cell, so the block never refers
        // to a cell that is gone.
        auto scroll = scrollView_;
        ui::View::animateWithDuration(0.2, [scroll, target] { scroll->setContentOffset(target); });
    } else {
        scrollView_->setContentOffset(target);
    }
}

void VDNotesCollectionCell::scrollViewDidScroll(ui::ScrollView& scrollView) {
    if (vd_holdSwipeAtClosedEdge(scrollView)) {
        return;
    }
    const ui::Point offset = scrollView.contentOffset();
    ui::Rect pane = scrollStaticView_->frame();
    // Moving the pane by the offset cancels the scrolling: at an offset of 25 it still starts at
    // the view's left edge, while the card has moved 25 points left and uncovers as much of the
    // buttons.
    scrollStaticView_->setFrame(ui::Rect(offset.x, pane.y(), pane.width(), pane.height()));
    // The button pane shows only while the card is pulled aside: closed, it would peek through the card's rounded
    // corners.
    scrollStaticView_->setHidden(offset.x <= 0);
    updateSwipeBackground();
}

void VDNotesCollectionCell::scrollViewWillEndDragging(ui::ScrollView& scrollView, ui::Point velocity,
                                                      ui::Point* target) {
    const bool open = vd_swipedAfterRelease(swiped_, scrollView.contentOffset().x, velocity.x, swipeLength_);
    // A drag that ends in the state it began with is not reported to the grid.
    if (open != swiped_) {
        setSwipedState(open);
        didSwipeDrivenByUser();
    }
    if (target) {
        // Replaces the place where the scroll would have come to rest, so the card stops either
        // closed or fully open, never in between.
        target->x = open ? swipeLength_ : 0;
    }
}

// Expects swiped_ to hold the new state already. Opening a card closes the other visible ones, so
// that one at most stays open among them; closing it touches no other cell.
void VDNotesCollectionCell::didSwipeDrivenByUser() {
    auto* grid = notesCollectionView();
    if (!grid) {
        return;
    }
    if (swiped_) {
        for (const auto& cell : grid->visibleCells()) {
            if (auto* other = dynamic_cast<VDNotesCollectionCell*>(cell.get()); other && other != this) {
                // setSwiped does not come back to this method, so closing the others starts no
                // chain of notifications, and the grid hears only of the cell the user swiped.
                other->setSwiped(false, true);
            }
        }
    }
    grid->notifyDidSwipeCell(*this);
}
