#include "UI/TableViewCell.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "Graphics/Context.h"
#include "UI/ControlDrawing.h"
#include "UI/TableView.h"

namespace ui {

namespace {

constexpr double kMargin = 15;
constexpr double kMinimumRowHeight = 44;

// The built-in accessories: chevron, checkmark and info button, drawn in the tint colour (the chevron in grey).
class AccessoryGlyph : public View {
public:
    explicit AccessoryGlyph(TableViewCellAccessoryType type) : type_(type) {
        setOpaque(false);
        switch (type) {
        case TableViewCellAccessoryType::DisclosureIndicator:
            setFrame(Rect(0, 0, 8, 13));
            break;
        case TableViewCellAccessoryType::Checkmark:
            setFrame(Rect(0, 0, 14, 11));
            break;
        case TableViewCellAccessoryType::DetailButton:
            setFrame(Rect(0, 0, 22, 22));
            break;
        case TableViewCellAccessoryType::DetailDisclosureButton:
            setFrame(Rect(0, 0, 22 + kMargin + 8, 22));
            break;
        case TableViewCellAccessoryType::None:
            break;
        }
    }
    TableViewCellAccessoryType type() const { return type_; }

    void drawRect(const Rect&) override {
        gfx::Context* context = gfx::currentContext();
        if (!context) {
            return;
        }
        cairo_t* cr = context->cairo();
        const Rect b = bounds();
        cairo_set_line_width(cr, 2);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        auto chevron = [&](double x) {
            detail::setSource(cr, gfx::Color::colorWithWhite(0.78, 1));
            cairo_move_to(cr, x + 1.5, b.minY() + 1.5);
            cairo_line_to(cr, x + 6.5, b.midY());
            cairo_line_to(cr, x + 1.5, b.maxY() - 1.5);
            cairo_stroke(cr);
        };
        auto info = [&]() {
            detail::setSource(cr, tintColor());
            cairo_set_line_width(cr, 1);
            cairo_arc(cr, 11, b.midY(), 10.5, 0, 2 * M_PI);
            cairo_stroke(cr);
            cairo_set_line_width(cr, 2);
            cairo_move_to(cr, 11, b.midY() - 1);
            cairo_line_to(cr, 11, b.midY() + 5);
            cairo_stroke(cr);
            cairo_arc(cr, 11, b.midY() - 5, 1.2, 0, 2 * M_PI);
            cairo_fill(cr);
        };
        switch (type_) {
        case TableViewCellAccessoryType::DisclosureIndicator:
            chevron(0);
            break;
        case TableViewCellAccessoryType::Checkmark:
            detail::setSource(cr, tintColor());
            cairo_move_to(cr, 1.5, b.midY());
            cairo_line_to(cr, 5, b.maxY() - 1.5);
            cairo_line_to(cr, b.maxX() - 1.5, 1.5);
            cairo_stroke(cr);
            break;
        case TableViewCellAccessoryType::DetailButton:
            info();
            break;
        case TableViewCellAccessoryType::DetailDisclosureButton:
            info();
            cairo_translate(cr, 0, (b.height() - 13) / 2);
            chevron(22 + kMargin);
            break;
        case TableViewCellAccessoryType::None:
            break;
        }
    }
    void touchesEnded(const TouchSet& touches, Event* event) override {
        if (type_ == TableViewCellAccessoryType::DetailButton ||
            type_ == TableViewCellAccessoryType::DetailDisclosureButton) {
            for (View* v = superview(); v; v = v->superview()) {
                if (auto* cell = dynamic_cast<TableViewCell*>(v)) {
                    if (cell->tableView()) {
                        cell->tableView()->accessoryButtonTapped(*cell);
                    }
                    return;
                }
            }
        }
        View::touchesEnded(touches, event);
    }

private:
    TableViewCellAccessoryType type_;
};

} // namespace

TableViewCell::TableViewCell(TableViewCellStyle style, std::optional<std::string> reuseIdentifier)
    : View(Rect(0, 0, 320, kMinimumRowHeight)), style_(style), reuseIdentifier_(std::move(reuseIdentifier)) {
    setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
    contentView_ = View::make(bounds());
    contentView_->setOpaque(false);
    addSubview(contentView_);
    imageView_ = View::make<ImageView>();
    contentView_->addSubview(imageView_);
    textLabel_ = View::make<Label>();
    textLabel_->setFont(Font::systemFontOfSize(17));
    contentView_->addSubview(textLabel_);
    if (style != TableViewCellStyle::Default) {
        detailTextLabel_ = View::make<Label>();
        switch (style) {
        case TableViewCellStyle::Value1:
            detailTextLabel_->setFont(Font::systemFontOfSize(17));
            detailTextLabel_->setTextColor(gfx::Color::colorWithWhite(0.56, 1));
            detailTextLabel_->setTextAlignment(TextAlignment::Right);
            break;
        case TableViewCellStyle::Value2:
            textLabel_->setFont(Font::boldSystemFontOfSize(12));
            textLabel_->setTextAlignment(TextAlignment::Right);
            textLabel_->setTextColor(gfx::Color::colorWithRed(0, 0.48, 1, 1));
            detailTextLabel_->setFont(Font::boldSystemFontOfSize(12));
            break;
        default:
            detailTextLabel_->setFont(Font::systemFontOfSize(12));
            break;
        }
        contentView_->addSubview(detailTextLabel_);
    }
}

void TableViewCell::prepareForReuse() {
    setHighlighted(false);
    setSelected(false);
}

void TableViewCell::setAccessoryType(TableViewCellAccessoryType t) {
    accessoryType_ = t;
    updateAccessory();
}

void TableViewCell::setAccessoryView(ViewRef view) {
    accessoryView_ = std::move(view);
    updateAccessory();
}

void TableViewCell::setBackgroundView(ViewRef view) {
    if (backgroundView_) {
        backgroundView_->removeFromSuperview();
    }
    backgroundView_ = std::move(view);
    if (backgroundView_) {
        insertSubviewAtIndex(backgroundView_, 0);
    }
    setNeedsLayout();
}

void TableViewCell::updateAccessory() {
    ViewRef want = accessoryView_;
    if (!want && accessoryType_ != TableViewCellAccessoryType::None) {
        auto glyph = dynamic_cast<AccessoryGlyph*>(shownAccessory_.get());
        want = glyph && glyph->type() == accessoryType_ ? shownAccessory_ : View::make<AccessoryGlyph>(accessoryType_);
    }
    if (want != shownAccessory_) {
        if (shownAccessory_) {
            shownAccessory_->removeFromSuperview();
        }
        shownAccessory_ = want;
        if (shownAccessory_) {
            addSubview(shownAccessory_);
        }
    }
    setNeedsLayout();
    setNeedsDisplay();
}

double TableViewCell::accessoryWidth() const {
    return shownAccessory_ ? shownAccessory_->frame().width() + kMargin : 0;
}

void TableViewCell::setSelected(bool selected, bool) {
    if (selected_ == selected) {
        return;
    }
    selected_ = selected;
    setNeedsDisplay();
}

void TableViewCell::setHighlighted(bool highlighted, bool) {
    if (highlighted_ == highlighted) {
        return;
    }
    highlighted_ = highlighted;
    setNeedsDisplay();
}

void TableViewCell::layoutSubviews() {
    const Rect b = bounds();
    const double accessory = accessoryWidth();
    if (backgroundView_) {
        backgroundView_->setFrame(b);
    }
    contentView_->setFrame(Rect(0, 0, std::max(0.0, b.width() - accessory), b.height()));
    if (shownAccessory_) {
        const Rect a = shownAccessory_->frame();
        shownAccessory_->setFrame(
            Rect(b.width() - kMargin - a.width(), std::round((b.height() - a.height()) / 2), a.width(), a.height()));
    }
    const Rect c = contentView_->bounds();
    double x = kMargin;
    if (imageView_->image()) {
        const Size s = imageView_->intrinsicContentSize();
        imageView_->setFrame(Rect(kMargin, std::round((c.height() - s.height) / 2), s.width, s.height));
        x = imageView_->frame().maxX() + kMargin;
    } else {
        imageView_->setFrame(Rect());
    }
    const double right = c.width() - (accessory > 0 ? 0 : kMargin);
    const double width = std::max(0.0, right - x);
    switch (style_) {
    case TableViewCellStyle::Default:
        textLabel_->setFrame(Rect(x, 0, width, c.height()));
        break;
    case TableViewCellStyle::Value1: {
        const double dw = std::min(width, std::ceil(detailTextLabel_->sizeThatFits({width, c.height()}).width));
        detailTextLabel_->setFrame(Rect(right - dw, 0, dw, c.height()));
        textLabel_->setFrame(Rect(x, 0, std::max(0.0, width - dw - 6), c.height()));
        break;
    }
    case TableViewCellStyle::Value2: {
        const double tw = std::min(width, 67.0);
        textLabel_->setFrame(Rect(x, 0, tw, c.height()));
        detailTextLabel_->setFrame(Rect(x + tw + 6, 0, std::max(0.0, width - tw - 6), c.height()));
        break;
    }
    case TableViewCellStyle::Subtitle: {
        const double th = std::ceil(textLabel_->sizeThatFits({width, 0}).height);
        const double dh = detailTextLabel_->text() ? std::ceil(detailTextLabel_->sizeThatFits({width, 0}).height) : 0;
        const double top = std::round((c.height() - th - dh) / 2);
        textLabel_->setFrame(Rect(x, top, width, th));
        detailTextLabel_->setFrame(Rect(x, top + th, width, dh));
        break;
    }
    }
}

Size TableViewCell::sizeThatFits(Size size) const {
    const double width = std::max(0.0, size.width - accessoryWidth() - 2 * kMargin);
    double h = std::ceil(textLabel_->sizeThatFits({width, 0}).height);
    if (detailTextLabel_ && style_ == TableViewCellStyle::Subtitle) {
        h += std::ceil(detailTextLabel_->sizeThatFits({width, 0}).height);
    }
    // Custom content: the lowest edge of the content view's own subviews.
    for (const auto& v : contentView_->subviews()) {
        if (v != textLabel_ && v != detailTextLabel_ && v != imageView_ && !v->isHidden()) {
            h = std::max(h, v->frame().maxY());
        }
    }
    return {size.width, std::max(kMinimumRowHeight, h + 22)};
}

void TableViewCell::drawRect(const Rect& rect) {
    View::drawRect(rect);
    if ((selected_ || highlighted_) && selectionStyle_ != TableViewCellSelectionStyle::None) {
        if (gfx::Context* context = gfx::currentContext()) {
            cairo_t* cr = context->cairo();
            detail::setSource(cr, gfx::Color::colorWithWhite(0.85, 1));
            cairo_rectangle(cr, 0, 0, bounds().width(), bounds().height());
            cairo_fill(cr);
        }
    }
}

void TableViewCell::touchesBegan(const TouchSet&, Event*) {
    if (tableView_ && tableView_->cellShouldHighlight(*this)) {
        setHighlighted(true);
    }
}

void TableViewCell::touchesEnded(const TouchSet& touches, Event*) {
    if (!highlighted_) {
        return;
    }
    setHighlighted(false);
    bool inside = true;
    for (const auto& t : touches) {
        inside = inside && pointInside(t->locationInView(this), nullptr);
    }
    if (inside && tableView_) {
        tableView_->cellWasTapped(*this);
    }
}

void TableViewCell::touchesCancelled(const TouchSet&, Event*) {
    setHighlighted(false);
}

// ---- Header and footer views ------------------------------------------------------------------------------------

TableViewHeaderFooterView::TableViewHeaderFooterView(std::optional<std::string> reuseIdentifier)
    : View(Rect(0, 0, 320, 28)), reuseIdentifier_(std::move(reuseIdentifier)) {
    contentView_ = View::make(bounds());
    contentView_->setOpaque(false);
    addSubview(contentView_);
    textLabel_ = View::make<Label>();
    textLabel_->setFont(Font::systemFontOfSize(13));
    textLabel_->setTextColor(gfx::Color::colorWithWhite(0.43, 1));
    contentView_->addSubview(textLabel_);
}

void TableViewHeaderFooterView::layoutSubviews() {
    contentView_->setFrame(bounds());
    const Rect c = contentView_->bounds();
    textLabel_->setFrame(Rect(kMargin, 0, std::max(0.0, c.width() - 2 * kMargin), c.height()));
}

} // namespace ui
