/*
 * Lays out, draws and handles touches for a table row and for the header and footer views of
 * sections. A cell keeps its labels and image in a content view, which shares the row's width with
 * an editing control on the left and an accessory, grip or delete button on the right. Setters
 * store state, create or drop those side views and ask for layout; layoutSubviews then places them
 * using accessoryWidth and editingIndent. Taps are reported to the table through tableView_ when
 * it is set. Side views must be created or dropped before updateAccessory runs, because it decides
 * from their pointers.
 */
#include "UI/TableViewCell.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "Graphics/Context.h"
#include "UI/Button.h"
#include "UI/ControlDrawing.h"
#include "UI/Screen.h"
#include "UI/TableView.h"
#include "UI/Window.h"

namespace ui {

namespace {

constexpr double kMargin = 15;
// Serves both as the height a new cell starts with and as the floor of what sizeThatFits returns.
constexpr double kMinimumRowHeight = 44;
// Between the content and an accessory.
constexpr double kAccessoryGap = 10;
// The strip on the left that the editing control takes, and the grip's strip on the right.
constexpr double kEditingControlWidth = 38;
constexpr double kReorderControlWidth = 44;
constexpr double kDeleteButtonMinimumWidth = 82;
constexpr double kEditingAnimationDuration = 0.3;

const gfx::Color kDestructiveRed = gfx::Color::colorWithRed(1, 0.23, 0.19, 1);
const gfx::Color kInsertGreen = gfx::Color::colorWithRed(0.3, 0.85, 0.39, 1);

// Thickness of one device pixel in points: a scale of 2 gives 0.5. A view outside a window, or in
// a window without a screen, uses the main screen's scale, and a scale of zero or less counts as
// 1, so the division is always defined.
double cellOnePixel(const View& view) {
    const Window* window = view.window();
    const double scale = window && window->screen() ? window->screen()->scale() : Screen::mainScreen()->scale();
    return scale > 0 ? 1 / scale : 1;
}

// Walks up from the superview, so the view passed in is never the result itself. Returns null for
// a null view or when no cell encloses it, which callers have to check.
TableViewCell* enclosingCell(View* view) {
    for (View* v = view ? view->superview() : nullptr; v; v = v->superview()) {
        if (auto* cell = dynamic_cast<TableViewCell*>(v)) {
            return cell;
        }
    }
    return nullptr;
}

// The control on the left of an editing row: a red disc with a white bar (delete; the bar turns upright while
// the delete button shows) or a green disc with a white cross (insert). A tap asks the table to act.
class EditingControl : public View {
public:
    explicit EditingControl(TableViewCellEditingStyle style) : style_(style) { setOpaque(false); }
    TableViewCellEditingStyle style() const { return style_; }
    // Redraws only on a real change. The flag has a visible effect only for the delete style,
    // where drawRect swaps the flat bar for the upright one.
    void setConfirming(bool c) {
        if (confirming_ != c) {
            confirming_ = c;
            setNeedsDisplay();
        }
    }

    void drawRect(const Rect&) override {
        gfx::Context* context = gfx::currentContext();
        if (!context) {
            return;
        }
        cairo_t* cr = context->cairo();
        const double cx = kEditingControlWidth / 2, cy = bounds().midY(), r = 11;
        detail::setSource(cr, style_ == TableViewCellEditingStyle::Insert ? kInsertGreen : kDestructiveRed);
        cairo_new_sub_path(cr);
        cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
        cairo_fill(cr);
        detail::setSource(cr, gfx::Color::colorWithWhite(1, 1));
        // Three shapes come from two bars: delete draws the flat one, a confirming delete only the
        // upright one, and insert both. The bars go into one path, so a single fill paints the
        // cross.
        const bool upright = style_ == TableViewCellEditingStyle::Delete && confirming_;
        if (!upright) {
            cairo_rectangle(cr, cx - 6.5, cy - 1, 13, 2);
        }
        if (upright || style_ == TableViewCellEditingStyle::Insert) {
            cairo_rectangle(cr, cx - 1, cy - 6.5, 2, 13);
        }
        cairo_fill(cr);
    }
    // The control's touches stay its own: the cell neither highlights nor selects under them.
    void touchesBegan(const TouchSet&, Event*) override {}
    void touchesCancelled(const TouchSet&, Event*) override {}
    void touchesEnded(const TouchSet& touches, Event*) override {
        // Each touch has to end inside the control for the tap to count. One that slid off makes
        // the whole gesture a no-op, which lets the user back out.
        bool inside = true;
        for (const auto& t : touches) {
            inside = inside && pointInside(t->locationInView(this), nullptr);
        }
        TableViewCell* cell = enclosingCell(this);
        if (inside && cell && cell->tableView()) {
            cell->tableView()->editingControlTapped(*cell);
        }
    }

private:
    TableViewCellEditingStyle style_;
    bool confirming_ = false;
};

// The grip on the right of a row that can move: three grey lines. The table's pan starting on it drags the row.
class ReorderControl : public View {
public:
    ReorderControl() { setOpaque(false); }
    void drawRect(const Rect&) override {
        gfx::Context* context = gfx::currentContext();
        if (!context) {
            return;
        }
        cairo_t* cr = context->cairo();
        detail::setSource(cr, gfx::Color::colorWithWhite(0.56, 1));
        const Rect b = bounds();
        // One pixel at scale 1 is 1 point, so 2 >= 1.5 holds and the lines are 1 point thick. At
        // scale 2 it is 0.5, the test fails, and they become 1.5 points.
        const double w = 18, h = cellOnePixel(*this) * 2 >= 1.5 ? 1 : 1.5;
        for (int i = -1; i <= 1; ++i) {
            cairo_rectangle(cr, std::round(b.midX() - w / 2), std::round(b.midY() + i * 5) - h / 2, w, h);
        }
        cairo_fill(cr);
    }
};

// The built-in accessories: chevron, checkmark and info button, drawn in the tint colour (the chevron in grey).
class AccessoryGlyph : public View {
public:
    // The frame size has to be set here because accessoryWidth and layoutSubviews read it and keep
    // it. A chevron 8 wide makes the cell reserve 8 + 15 + 10 = 33 points; the combined info
    // button and chevron is 22 + 15 + 8 = 45 wide and reserves 70.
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
        // The ring is stroked 1 point wide, then the width goes back to 2 for the stem. That also
        // restores the width for a chevron drawn after it. The dot is a filled circle above the
        // stem.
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
            // The nearest enclosing cell ends the search, and the base class handler is skipped
            // from then on, even if that cell has no table. Without an enclosing cell the touch
            // goes to the base class as it does for the other glyph types.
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

// Builds the fixed view tree. The content view is not opaque, so the cell's own background and its
// selection grey show through behind the labels.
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
    // The Default style leaves detailTextLabel_ null. Code that can run for that style must test
    // the pointer first, as sizeThatFits does; the layout branches for the other styles rely on it
    // being there.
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

// Clears only the touch state, the selection and an open delete button. Text, image, accessory
// settings, separators and editing state stay as they were, so whoever reuses the cell has to set
// the ones that differ.
void TableViewCell::prepareForReuse() {
    setHighlighted(false);
    setSelected(false);
    hideDeleteConfirmation();
}

void TableViewCell::setAccessoryType(TableViewCellAccessoryType t) {
    accessoryType_ = t;
    updateAccessory();
}

void TableViewCell::setAccessoryView(ViewRef view) {
    accessoryView_ = std::move(view);
    updateAccessory();
}

// Null removes the current background view. A new one goes in at index 0 so that it lies beneath
// the content and the side views; its frame comes from the next layout pass.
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

// Picks the one view that should stand on the right and swaps it in. A custom accessory view wins
// over the accessory type outside editing; it stays stored in accessoryView_ while hidden, so it
// comes back when editing ends.
void TableViewCell::updateAccessory() {
    // While editing the editing accessory shows, and nothing where the grip or the delete button stands.
    const TableViewCellAccessoryType type = editing_ ? editingAccessoryType_ : accessoryType_;
    ViewRef want = editing_ ? nullptr : accessoryView_;
    if (reorderControl_ || deleteButton_) {
        want = nullptr;
    } else if (!want && type != TableViewCellAccessoryType::None) {
        // A glyph already showing the right type is kept, so repeated calls do not rebuild it. If
        // a custom view is showing, the cast gives null and a new glyph is made.
        auto glyph = dynamic_cast<AccessoryGlyph*>(shownAccessory_.get());
        want = glyph && glyph->type() == type ? shownAccessory_ : View::make<AccessoryGlyph>(type);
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
    // Layout is needed even when the shown view did not change: when a delete button appears on a
    // row with a grip, there is no accessory before or after, yet accessoryWidth returns a
    // different value.
    setNeedsLayout();
    setNeedsDisplay();
}

// Width taken from the content view on its right side. The order of the tests matters when several
// views exist: a delete button 82 wide reserves 92 points even if a grip is there too. Zero means
// nothing stands on the right, and layoutSubviews relies on that to add its own margin.
double TableViewCell::accessoryWidth() const {
    if (deleteButton_) {
        return deleteButton_->frame().width() + kAccessoryGap;
    }
    if (reorderControl_) {
        return kReorderControlWidth;
    }
    return shownAccessory_ ? shownAccessory_->frame().width() + kMargin + kAccessoryGap : 0;
}

double TableViewCell::editingIndent() const {
    return editing_ && shouldIndentWhileEditing_ && editingStyle_ != TableViewCellEditingStyle::None
               ? kEditingControlWidth
               : 0;
}

// The flag is what makes this inset override the one in the separator look, so even an inset of
// zero set here takes effect.
void TableViewCell::setSeparatorInset(const EdgeInsets& i) {
    separatorInset_ = i;
    separatorInsetSet_ = true;
    setNeedsLayout();
}

void TableViewCell::setShouldIndentWhileEditing(bool s) {
    shouldIndentWhileEditing_ = s;
    setNeedsLayout();
}

void TableViewCell::setEditingAccessoryType(TableViewCellAccessoryType t) {
    editingAccessoryType_ = t;
    updateAccessory();
}

// editing_ must change before the calls below, since updateAccessory and setEditingControls read
// it. The stored style and grip setting are passed back in, so they survive leaving and entering
// editing.
void TableViewCell::setEditing(bool editing, bool animated) {
    if (editing_ == editing) {
        return;
    }
    editing_ = editing;
    if (!editing) {
        hideDeleteConfirmation();
    }
    setEditingControls(editingStyle_, showsReorder_, animated);
}

// May be called outside editing: the values are then only remembered, and setEditing(true) creates
// the controls from them. Removed controls vanish at once; only the layout that follows is
// animated.
void TableViewCell::setEditingControls(TableViewCellEditingStyle style, bool showsReorder, bool animated) {
    editingStyle_ = style;
    showsReorder_ = showsReorder;
    const bool wantsControl = editing_ && style != TableViewCellEditingStyle::None;
    auto* control = dynamic_cast<EditingControl*>(editingControl_.get());
    // An EditingControl's style is fixed when it is built, so a change from delete to insert needs
    // a new one. One with the right style is kept and does not slide in again.
    if (editingControl_ && (!wantsControl || control->style() != style)) {
        editingControl_->removeFromSuperview();
        editingControl_.reset();
    }
    if (wantsControl && !editingControl_) {
        editingControl_ = View::make<EditingControl>(style);
        // It slides in from the left edge.
        editingControl_->setFrame(Rect(-kEditingControlWidth, 0, kEditingControlWidth, bounds().height()));
        addSubview(editingControl_);
    }
    const bool wantsGrip = editing_ && showsReorder;
    if (reorderControl_ && !wantsGrip) {
        reorderControl_->removeFromSuperview();
        reorderControl_.reset();
    }
    if (wantsGrip && !reorderControl_) {
        reorderControl_ = View::make<ReorderControl>();
        // Starts just past the right edge; the layout below brings it to its place inside the row.
        reorderControl_->setFrame(Rect(bounds().width(), 0, kReorderControlWidth, bounds().height()));
        addSubview(reorderControl_);
    }
    // Has to come after the grip is created or dropped, because it hides the accessory when a grip
    // exists. It also marks the layout as needed, which layoutIfNeeded depends on.
    updateAccessory();
    if (animated && window()) {
        View::animateWithDuration(kEditingAnimationDuration, [this] { layoutIfNeeded(); });
    } else {
        layoutIfNeeded();
    }
}

// Does nothing while a button is already showing, so the title from the first call stays. The
// row's accessory disappears and the content narrows to make room.
void TableViewCell::showDeleteConfirmation(const std::string& title) {
    if (deleteButton_) {
        return;
    }
    auto button = Button::buttonWithType(ButtonType::Custom);
    button->setTitle(title, kControlStateNormal);
    button->setTitleColor(gfx::Color::colorWithWhite(1, 1), kControlStateNormal);
    button->titleLabel()->setFont(Font::systemFontOfSize(17));
    button->setBackgroundColor(kDestructiveRed);
    // The title's width plus 30 points, but at least 82: a title 40 wide gives 70 and so 82, one
    // 61 wide gives 91. Layout later moves the button but keeps this width.
    const double w = std::max(kDeleteButtonMinimumWidth, std::ceil(button->sizeThatFits({0, 0}).width) + 30);
    button->setFrame(Rect(bounds().width(), 0, w, bounds().height()));
    button->addTarget(
        nullptr,
        [this](Control&, Event*) {
            if (tableView_) {
                tableView_->deleteConfirmationTapped(*this);
            }
        },
        kControlEventTouchUpInside);
    deleteButton_ = button;
    addSubview(deleteButton_);
    if (auto* control = dynamic_cast<EditingControl*>(editingControl_.get())) {
        control->setConfirming(true);
    }
    updateAccessory();
    View::animateWithDuration(kEditingAnimationDuration, [this] { layoutIfNeeded(); });
}

// Safe to call without a button showing, as prepareForReuse and setEditing do. The pointer is
// cleared before updateAccessory so that the accessory can return and the content can widen again.
void TableViewCell::hideDeleteConfirmation() {
    if (!deleteButton_) {
        return;
    }
    deleteButton_->removeFromSuperview();
    deleteButton_.reset();
    if (auto* control = dynamic_cast<EditingControl*>(editingControl_.get())) {
        control->setConfirming(false);
    }
    updateAccessory();
}

void TableViewCell::setSeparatorLook(const SeparatorLook& look) {
    // Stored first because the helper below takes the colour from it, and layoutSeparators later
    // reads the inset and width settings.
    separatorLook_ = look;
    auto ensure = [this](ViewRef& view, bool wanted) {
        if (!wanted) {
            if (view) {
                view->removeFromSuperview();
                view.reset();
            }
            return;
        }
        if (!view) {
            view = View::make();
            // Touches on the line must reach the row behind it.
            view->setUserInteractionEnabled(false);
            addSubview(view);
        }
        view->setBackgroundColor(separatorLook_.color);
    };
    ensure(separator_, look.bottom);
    ensure(topSeparator_, look.top);
    setNeedsLayout();
}

void TableViewCell::layoutSeparators() {
    const Rect b = bounds();
    const double px = cellOnePixel(*this);
    if (separator_) {
        const EdgeInsets in = separatorInsetSet_ ? separatorInset_ : separatorLook_.inset;
        // An inset line moves along with the content during editing. With a left inset of 15, no
        // right inset and a row 320 wide, it starts at 15 + 38 = 53 and is 267 long; a full-width
        // line ignores both insets and the indent.
        const double left = separatorLook_.fullWidthBottom ? 0 : in.left + editingIndent();
        const double right = separatorLook_.fullWidthBottom ? 0 : in.right;
        separator_->setFrame(Rect(left, b.height() - px, std::max(0.0, b.width() - left - right), px));
    }
    if (topSeparator_) {
        topSeparator_->setFrame(Rect(0, 0, b.width(), px));
    }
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
    const double indent = editingIndent();
    if (backgroundView_) {
        backgroundView_->setFrame(b);
    }
    // With a chevron and the editing indent, a row 320 wide leaves 320 - 33 - 38 = 249 points. The
    // clamp keeps the width from going negative in a very narrow row.
    contentView_->setFrame(Rect(indent, 0, std::max(0.0, b.width() - accessory - indent), b.height()));
    if (shownAccessory_) {
        const Rect a = shownAccessory_->frame();
        shownAccessory_->setFrame(
            Rect(b.width() - kMargin - a.width(), std::round((b.height() - a.height()) / 2), a.width(), a.height()));
    }
    if (editingControl_) {
        // With the indent at 38 the control sits at x = 0; with no indent it lies just off the
        // left edge.
        editingControl_->setFrame(Rect(indent - kEditingControlWidth, 0, kEditingControlWidth, b.height()));
    }
    if (reorderControl_) {
        reorderControl_->setFrame(Rect(b.width() - kReorderControlWidth, 0, kReorderControlWidth, b.height()));
    }
    if (deleteButton_) {
        const double w = deleteButton_->frame().width();
        deleteButton_->setFrame(Rect(b.width() - w, 0, w, b.height()));
    }
    layoutSeparators();
    const Rect c = contentView_->bounds();
    double x = kMargin;
    if (imageView_->image()) {
        const Size s = imageView_->intrinsicContentSize();
        imageView_->setFrame(Rect(kMargin, std::round((c.height() - s.height) / 2), s.width, s.height));
        // Text starts one margin after the image: an image 29 wide puts it at 15 + 29 + 15 = 59,
        // and without an image it starts at 15.
        x = imageView_->frame().maxX() + kMargin;
    } else {
        imageView_->setFrame(Rect());
    }
    // With something on the right, the content view already stops short of it, so a second margin
    // would waste space. Otherwise the text keeps 15 points clear of the row's edge.
    const double right = c.width() - (accessory > 0 ? 0 : kMargin);
    const double width = std::max(0.0, right - x);
    switch (style_) {
    case TableViewCellStyle::Default:
        textLabel_->setFrame(Rect(x, 0, width, c.height()));
        break;
    case TableViewCellStyle::Value1: {
        // Both at their widths when they fit; otherwise the shorter keeps its width when it takes at most half the
        // row and the other is cut short, or both get half. The value never runs under the accessory.
        const double gap = 6;
        const double tn = textLabel_->text() ? std::ceil(textLabel_->sizeThatFits({0, c.height()}).width) : 0;
        const double dn =
            detailTextLabel_->text() ? std::ceil(detailTextLabel_->sizeThatFits({0, c.height()}).width) : 0;
        double tw = tn, dw = dn;
        if (dn <= 0) {
            tw = width;
        } else if (tn + gap + dn > width) {
            // With 290 points available, half is 142. Widths of 100 and 250 give the title its 100
            // and the value 184; widths of 200 and 200 give 142 each.
            const double half = std::max(0.0, (width - gap) / 2);
            if (tn <= half) {
                dw = std::max(0.0, width - gap - tn);
            } else if (dn <= half) {
                tw = std::max(0.0, width - gap - dn);
            } else {
                tw = dw = half;
            }
        }
        detailTextLabel_->setFrame(Rect(right - dw, 0, dw, c.height()));
        textLabel_->setFrame(Rect(x, 0, tw, c.height()));
        break;
    }
    case TableViewCellStyle::Value2: {
        // The title column is at most 67 wide, so values line up from row to row. With x at 15 the
        // value starts at 15 + 67 + 6 = 88.
        const double tw = std::min(width, 67.0);
        textLabel_->setFrame(Rect(x, 0, tw, c.height()));
        detailTextLabel_->setFrame(Rect(x + tw + 6, 0, std::max(0.0, width - tw - 6), c.height()));
        break;
    }
    case TableViewCellStyle::Subtitle: {
        const double th = std::ceil(textLabel_->sizeThatFits({width, 0}).height);
        const double dh = detailTextLabel_->text() ? std::ceil(detailTextLabel_->sizeThatFits({width, 0}).height) : 0;
        // Centres the two labels as one block: heights of 21 and 15 in a row of 44 put the title
        // at 4 and the detail at 25. Without detail text its height is 0 and the title alone is
        // centred.
        const double top = std::round((c.height() - th - dh) / 2);
        textLabel_->setFrame(Rect(x, top, width, th));
        detailTextLabel_->setFrame(Rect(x, top + th, width, dh));
        break;
    }
    }
}

// Returns the given width unchanged and a height of the text plus 22 points, at least 44: 21 gives
// 43 and so 44, while 21 + 15 gives 58. Only Subtitle stacks its labels, so the others count the
// title alone. The result depends on the accessory or control currently shown.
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
    // Painted after the base class so that the grey covers the background. Selection and highlight
    // look the same, and the None style suppresses both without touching the flags.
    if ((selected_ || highlighted_) && selectionStyle_ != TableViewCellSelectionStyle::None) {
        if (gfx::Context* context = gfx::currentContext()) {
            cairo_t* cr = context->cairo();
            detail::setSource(cr, gfx::Color::colorWithWhite(0.85, 1));
            cairo_rectangle(cr, 0, 0, bounds().width(), bounds().height());
            cairo_fill(cr);
        }
    }
}

// The highlight doubles as the mark that a tap is under way: if the table refuses it, touchesEnded
// returns early and no tap is reported.
void TableViewCell::touchesBegan(const TouchSet&, Event*) {
    if (tableView_ && tableView_->cellShouldHighlight(*this)) {
        setHighlighted(true);
    }
}

void TableViewCell::touchesEnded(const TouchSet& touches, Event*) {
    if (!highlighted_) {
        return;
    }
    // Cleared before the table is told, so its handler finds the cell no longer highlighted and
    // may change the selection freely.
    setHighlighted(false);
    bool inside = true;
    for (const auto& t : touches) {
        inside = inside && pointInside(t->locationInView(this), nullptr);
    }
    if (inside && tableView_) {
        tableView_->cellWasTapped(*this);
    }
}

// Clearing the highlight also means that a later touchesEnded reports no tap.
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

// Sets the text look and stores the role that layoutSubviews positions by. Only the grouped footer
// is not held to one line, so its measured height can grow with the text.
void TableViewHeaderFooterView::setRole(TableViewHeaderFooterRole role) {
    role_ = role;
    switch (role) {
    case TableViewHeaderFooterRole::PlainHeader:
        textLabel_->setFont(Font::systemFontOfSize(15, FontWeight::Semibold));
        textLabel_->setTextColor(gfx::Color::colorWithWhite(0.13, 1));
        textLabel_->setNumberOfLines(1);
        break;
    case TableViewHeaderFooterRole::PlainFooter:
        textLabel_->setFont(Font::systemFontOfSize(13));
        textLabel_->setTextColor(gfx::Color::colorWithWhite(0.43, 1));
        textLabel_->setNumberOfLines(1);
        break;
    case TableViewHeaderFooterRole::GroupedHeader:
        textLabel_->setFont(Font::systemFontOfSize(13));
        textLabel_->setTextColor(gfx::Color::colorWithWhite(0.43, 1));
        textLabel_->setNumberOfLines(1);
        break;
    case TableViewHeaderFooterRole::GroupedFooter:
        textLabel_->setFont(Font::systemFontOfSize(13));
        textLabel_->setTextColor(gfx::Color::colorWithWhite(0.43, 1));
        textLabel_->setNumberOfLines(0);
        break;
    }
    setNeedsLayout();
}

void TableViewHeaderFooterView::layoutSubviews() {
    contentView_->setFrame(bounds());
    const Rect c = contentView_->bounds();
    const double width = std::max(0.0, c.width() - 2 * kMargin);
    // A grouped header's title sits just above its section, a grouped footer's just below it.
    const double h = std::min(c.height(), std::ceil(textLabel_->sizeThatFits({width, 0}).height));
    switch (role_) {
    case TableViewHeaderFooterRole::GroupedHeader:
        // Leaves 7 points under the title: in a view 38 high a title of 16 starts at 15. If there
        // is too little room it starts at the top.
        textLabel_->setFrame(Rect(kMargin, std::max(0.0, c.height() - 7 - h), width, h));
        break;
    case TableViewHeaderFooterRole::GroupedFooter:
        // Normally starts 7 points down, but moves up when space is short: 16 points of text in a
        // view 20 high start at 4.
        textLabel_->setFrame(Rect(kMargin, std::min(7.0, std::max(0.0, c.height() - h)), width, h));
        break;
    default:
        textLabel_->setFrame(Rect(kMargin, 0, width, c.height()));
        break;
    }
}

} // namespace ui
