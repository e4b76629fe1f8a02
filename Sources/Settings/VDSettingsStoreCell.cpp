#include "VDSettingsStoreCell.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "Colors.h"
#include "Graphics/Context.h"
#include "UI/Font.h"
#include "UI/LayoutConstraint.h"

namespace {

// The width of the slot left of the switch that holds the error button or the spinner.
constexpr double kSlotWidth = 44;
constexpr double kSwitchRightMargin = 20;

// The error button: a round "i" in the button's tint colour, centred in its frame.
class StoreErrorButton : public MVSmallButton {
public:
    StoreErrorButton() : MVSmallButton(ui::Rect()) {}

    void drawRect(const ui::Rect& rect) override {
        MVSmallButton::drawRect(rect);
        gfx::Context* context = gfx::currentContext();
        if (!context) {
            return;
        }
        cairo_t* cr = context->cairo();
        const ui::Rect b = bounds();
        const double cx = b.midX(), cy = b.midY();
        double r = 0, g = 0, b2 = 0, a = 0;
        tintColor().getRed(&r, &g, &b2, &a);
        cairo_set_source_rgba(cr, r, g, b2, isHighlighted() ? a * 0.3 : a);
        cairo_set_line_width(cr, 1);
        cairo_arc(cr, cx, cy, 10.5, 0, 2 * M_PI);
        cairo_stroke(cr);
        cairo_set_line_width(cr, 2);
        cairo_move_to(cr, cx, cy - 1);
        cairo_line_to(cr, cx, cy + 5);
        cairo_stroke(cr);
        cairo_arc(cr, cx, cy - 5, 1.2, 0, 2 * M_PI);
        cairo_fill(cr);
    }
};

double rounded(double value) {
    return std::round(value);
}

} // namespace

// ---- VDSettingsStoreCell ------------------------------------------------------------------------------------------

VDSettingsStoreCell::VDSettingsStoreCell(ui::TableViewCellStyle style, std::optional<std::string> reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)) {
    const auto& content = contentView();
    const ui::Rect area = content->bounds();

    storeTextLabel_ = ui::View::make<ui::Label>(ui::Rect());
    content->addSubview(storeTextLabel_);
    storeDetailTextLabel_ = ui::View::make<ui::Label>(ui::Rect());
    storeDetailTextLabel_->setTextColor(gfx::Color::colorWithWhite(1.0 / 3.0, 1));
    content->addSubview(storeDetailTextLabel_);
    storeStatusTextLabel_ = ui::View::make<ui::Label>(ui::Rect());
    storeStatusTextLabel_->setTextColor(gfx::Color::colorWithWhite(1.0 / 3.0, 1));
    content->addSubview(storeStatusTextLabel_);

    switchControl_ = ui::View::make<ui::Switch>();
    switchControl_->sizeToFit();
    const ui::Size switchSize = switchControl_->frame().size;
    switchControl_->setFrame(ui::Rect(area.maxX() - kSwitchRightMargin - switchSize.width,
                                      rounded((area.height() - switchSize.height) * 0.5), switchSize.width,
                                      switchSize.height));
    switchControl_->setAutoresizingMask(ui::kAutoresizingFlexibleLeftMargin | ui::kAutoresizingFlexibleTopMargin |
                                        ui::kAutoresizingFlexibleBottomMargin);
    content->addSubview(switchControl_);

    const double slotX = switchControl_->frame().minX() - kSlotWidth;
    errorButton_ = ui::View::make<StoreErrorButton>();
    errorButton_->setFrame(ui::Rect(slotX, 0, kSlotWidth, area.height()));
    errorButton_->setTintColor(ex_systemRedColor());
    errorButton_->setAutoresizingMask(ui::kAutoresizingFlexibleLeftMargin | ui::kAutoresizingFlexibleHeight);
    errorButton_->setHidden(true);
    content->addSubview(errorButton_);

    activityIndicatorView_ = ui::View::make<ui::ActivityIndicatorView>(ui::ActivityIndicatorViewStyle::Gray);
    activityIndicatorView_->sizeToFit();
    const ui::Size spinnerSize = activityIndicatorView_->frame().size;
    activityIndicatorView_->setFrame(ui::Rect(slotX + rounded((kSlotWidth - spinnerSize.width) * 0.5),
                                              rounded((area.height() - spinnerSize.height) * 0.5), spinnerSize.width,
                                              spinnerSize.height));
    activityIndicatorView_->setAutoresizingMask(ui::kAutoresizingFlexibleLeftMargin |
                                                ui::kAutoresizingFlexibleTopMargin |
                                                ui::kAutoresizingFlexibleBottomMargin);
    activityIndicatorView_->setHidesWhenStopped(true);
    content->addSubview(activityIndicatorView_);

    updateCellStyle();
}

void VDSettingsStoreCell::setShowsDetailTextLabel(bool shows) {
    if (shows == showsDetailTextLabel_) {
        return;
    }
    showsDetailTextLabel_ = shows;
    setNeedsLayout();
}

void VDSettingsStoreCell::setShowsStatusTextLabel(bool shows) {
    if (shows == showsStatusTextLabel_) {
        return;
    }
    showsStatusTextLabel_ = shows;
    setNeedsLayout();
}

void VDSettingsStoreCell::setShowsActivityIndicator(bool shows) {
    if (shows == showsActivityIndicator_) {
        return;
    }
    showsActivityIndicator_ = shows;
    updateActivityIndicatorState();
    setNeedsLayout();
}

void VDSettingsStoreCell::setShowsErrorButton(bool shows) {
    if (shows == showsErrorButton_) {
        return;
    }
    showsErrorButton_ = shows;
    // Shown or hidden at once, not at the next layout: whoever reads the row right after a change sees it.
    errorButton_->setHidden(!shows);
    updateActivityIndicatorState();
    setNeedsLayout();
}

void VDSettingsStoreCell::updateActivityIndicatorState() {
    if (showsActivityIndicator_ && !showsErrorButton_) {
        activityIndicatorView_->startAnimating();
    } else {
        activityIndicatorView_->stopAnimating();
    }
}

void VDSettingsStoreCell::updateCellStyle() {
    storeTextLabel_->setFont(ui::Font::preferredFontForTextStyle(ui::FontTextStyle::Body));
    storeDetailTextLabel_->setFont(ui::Font::preferredFontForTextStyle(ui::FontTextStyle::Caption1));
    storeStatusTextLabel_->setFont(ui::Font::preferredFontForTextStyle(ui::FontTextStyle::Caption1));
}

void VDSettingsStoreCell::prepareForReuse() {
    ui::TableViewCell::prepareForReuse();
    updateCellStyle();
}

void VDSettingsStoreCell::layoutSubviews() {
    ui::TableViewCell::layoutSubviews();

    const ui::Size unbounded{1e6, 1e6};
    const double left = separatorInset().left;
    double available = switchControl_->frame().minX() - left;
    if (showsErrorButton_ || activityIndicatorView_->isAnimating()) {
        available -= kSlotWidth;
    }
    available = std::max(0.0, available);

    // The name and the lines shown below it, centred as one block.
    struct Line {
        ui::Label* label;
        bool shown;
    };
    const Line lines[] = {{storeTextLabel_.get(), true},
                          {storeDetailTextLabel_.get(), showsDetailTextLabel_},
                          {storeStatusTextLabel_.get(), showsStatusTextLabel_}};
    double height = 0;
    for (const auto& line : lines) {
        height += line.shown ? line.label->sizeThatFits(unbounded).height : 0;
    }
    double y = rounded((contentView()->bounds().height() - height) * 0.5);
    for (const auto& line : lines) {
        line.label->setHidden(!line.shown);
        if (!line.shown) {
            line.label->setFrame(ui::Rect());
            continue;
        }
        const ui::Size size = line.label->sizeThatFits(unbounded);
        line.label->setFrame(ui::Rect(left, y, std::min(size.width, available), size.height));
        y += size.height;
    }
}

// ---- VDSettingsDetailStoreCell ------------------------------------------------------------------------------------

VDSettingsDetailStoreCell::VDSettingsDetailStoreCell(ui::TableViewCellStyle style,
                                                     std::optional<std::string> reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)) {
    const auto& content = contentView();
    titleLabel_ = ui::View::make<ui::Label>();
    titleLabel_->setNumberOfLines(1);
    titleBadgeImageView_ = ui::View::make<ui::ImageView>();
    detailTitleLabel_ = ui::View::make<ui::Label>();
    detailTitleLabel_->setNumberOfLines(1);
    detailTitleLabel_->setTextColor(gfx::Color::colorWithWhite(0.5, 1));
    for (const ui::ViewRef& view :
         {ui::ViewRef(titleLabel_), ui::ViewRef(titleBadgeImageView_), ui::ViewRef(detailTitleLabel_)}) {
        view->setTranslatesAutoresizingMaskIntoConstraints(false);
        content->addSubview(view);
    }
    using ui::LayoutAttribute;
    using ui::LayoutConstraint;
    using ui::LayoutRelation;
    const auto constraint = [](const ui::ViewRef& a, LayoutAttribute aa, LayoutRelation relation, const ui::ViewRef& b,
                               LayoutAttribute ba, double multiplier, double constant) {
        return LayoutConstraint::constraintWithItem(ui::LayoutItem(a), aa, relation,
                                                    b ? ui::LayoutItem(b) : ui::LayoutItem(), ba, multiplier, constant);
    };
    const auto eq = LayoutRelation::Equal;
    const auto ge = LayoutRelation::GreaterThanOrEqual;
    const auto le = LayoutRelation::LessThanOrEqual;
    LayoutConstraint::activateConstraints({
        constraint(titleLabel_, LayoutAttribute::CenterY, eq, content, LayoutAttribute::CenterY, 1, 0),
        constraint(titleLabel_, LayoutAttribute::LastBaseline, eq, detailTitleLabel_, LayoutAttribute::LastBaseline, 1,
                   0),
        constraint(titleLabel_, LayoutAttribute::CenterY, eq, titleBadgeImageView_, LayoutAttribute::CenterY, 1, -1),
        constraint(titleLabel_, LayoutAttribute::Leading, eq, content, LayoutAttribute::Leading, 1, 20),
        constraint(titleBadgeImageView_, LayoutAttribute::Leading, eq, titleLabel_, LayoutAttribute::Trailing, 1, 4),
        constraint(detailTitleLabel_, LayoutAttribute::Trailing, eq, content, LayoutAttribute::Trailing, 1, -16),
        constraint(detailTitleLabel_, LayoutAttribute::Leading, ge, titleBadgeImageView_, LayoutAttribute::Trailing, 1,
                   10),
        constraint(detailTitleLabel_, LayoutAttribute::Width, le, content, LayoutAttribute::Width, 0.5, 0),
        constraint(content, LayoutAttribute::Height, ge, titleLabel_, LayoutAttribute::Height, 2, 0),
        constraint(content, LayoutAttribute::Height, ge, nullptr, LayoutAttribute::NotAnAttribute, 1, 44),
    });
    updateCellStyle();
}

void VDSettingsDetailStoreCell::updateCellStyle() {
    titleLabel_->setFont(ui::Font::preferredFontForTextStyle(ui::FontTextStyle::Body));
    detailTitleLabel_->setFont(ui::Font::preferredFontForTextStyle(ui::FontTextStyle::Body));
}

void VDSettingsDetailStoreCell::prepareForReuse() {
    ui::TableViewCell::prepareForReuse();
    updateCellStyle();
}
