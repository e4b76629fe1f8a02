/*
 * Lays out the views of a stack in two steps that intrinsicContentSize and layoutSubviews share:
 * items() gathers the visible arranged views with their natural sizes and baselines, then the
 * caller sums them up or turns them into frames. A layout pass first settles the lengths and
 * starts along the axis, then the place and size across it, and sets each frame once at the end.
 * Changes to the arrangement or to a setting compute nothing themselves; they go through
 * arrangementChanged(), which asks for a later layout. The list of arranged views is kept apart
 * from the subviews, so a subview need not be arranged.
 */
#include "UI/StackView.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "UI/Button.h"
#include "UI/Label.h"
#include "UI/TextLayout.h"

namespace ui {

namespace {

// A label's text is centred vertically in its frame: its baselines, from the frame's top, for a frame height.
void labelBaselines(const Label& label, double height, double* first, double* last) {
    // The text is wrapped at the width the label has now, not at the width a running layout pass
    // is about to give it.
    const TextLayout layout(label.attributedText(), label.bounds().width() > 0 ? label.bounds().width() : 0,
                            label.numberOfLines());
    const auto lines = layout.lineFragmentRects();
    // Text of height 20 in a frame of 40 starts at 10; text taller than the frame starts above it,
    // at a negative offset. The last baseline is taken to lie as far below its line's top as the
    // first one does.
    const double textTop = (height - layout.size().height) / 2;
    *first = textTop + layout.firstBaseline();
    *last = textTop + (lines.empty() ? 0 : lines.back().minY()) + layout.firstBaseline();
}

// The view's first and last baselines from its top for a height: a label's (or a button's title's) text
// baselines, the bottom edge for other views.
void baselines(View& view, double height, double* first, double* last) {
    if (auto* label = dynamic_cast<Label*>(&view)) {
        labelBaselines(*label, height, first, last);
        return;
    }
    // A button without a current title falls through to the bottom edge, like a plain view.
    if (auto* button = dynamic_cast<Button*>(&view); button && button->titleLabel() && button->currentTitle()) {
        // A button's title is centred in it like a label's text.
        labelBaselines(*button->titleLabel(), height, first, last);
        return;
    }
    *first = *last = height;
}

} // namespace

StackView::StackView(const Rect& frame) : View(frame) {
    setOpaque(false);
}

// Null entries are skipped, and a view listed twice ends at its later place: {a, b, a} gives b, a.
StackView::StackView(const std::vector<ViewRef>& arrangedSubviews) : StackView(Rect()) {
    for (const auto& v : arrangedSubviews) {
        addArrangedSubview(v);
    }
}

void StackView::addArrangedSubview(const ViewRef& view) {
    insertArrangedSubviewAtIndex(view, arranged_.size());
}

// Also moves a view that is already arranged. The index counts places after the view has been
// taken out: in A, B, C, inserting A at 2 gives B, C, A. The index is clamped to the shortened
// list, which is what lets addArrangedSubview pass the old size for a view it already holds.
void StackView::insertArrangedSubviewAtIndex(const ViewRef& view, std::size_t index) {
    if (!view) {
        return;
    }
    arranged_.erase(std::remove(arranged_.begin(), arranged_.end(), view), arranged_.end());
    arranged_.insert(arranged_.begin() + long(std::min(index, arranged_.size())), view);
    view->setTranslatesAutoresizingMaskIntoConstraints(true);
    // A view that is already a subview is not added again, so its place among the subviews stays
    // as it was.
    if (view->superview() != this) {
        addSubview(view);
    }
    arrangementChanged();
}

void StackView::removeArrangedSubview(const View* view) {
    const auto before = arranged_.size();
    arranged_.erase(
        std::remove_if(arranged_.begin(), arranged_.end(), [view](const ViewRef& v) { return v.get() == view; }),
        arranged_.end());
    // A view that was not arranged changes nothing and causes no new layout.
    if (arranged_.size() != before) {
        arrangementChanged();
    }
}

// Without this the list would go on owning, measuring and placing a view that has left the stack.
void StackView::willRemoveSubview(View* subview) {
    removeArrangedSubview(subview);
}

void StackView::didChangeHiddenOfSubview(View* subview) {
    if (std::none_of(arranged_.begin(), arranged_.end(), [subview](const ViewRef& v) { return v.get() == subview; })) {
        return;
    }
    arrangementChanged();
    // Inside an animation block the others move to their new places as part of it.
    if (inheritedAnimationDuration() > 0) {
        // The new frames must be set while the block is still running, since a deferred layout
        // would come after it.
        layoutIfNeeded();
    }
}

void StackView::setAxis(LayoutConstraintAxis axis) {
    axis_ = axis;
    arrangementChanged();
}

void StackView::setDistribution(StackViewDistribution d) {
    distribution_ = d;
    arrangementChanged();
}

void StackView::setAlignment(StackViewAlignment a) {
    alignment_ = a;
    arrangementChanged();
}

void StackView::setSpacing(double s) {
    spacing_ = s;
    arrangementChanged();
}

void StackView::setLayoutMarginsRelativeArrangement(bool r) {
    marginsRelative_ = r;
    arrangementChanged();
}

// Both calls are needed: the first places the stack's own views again, the second tells whatever
// sizes the stack that its natural size may differ.
void StackView::arrangementChanged() {
    setNeedsLayout();
    invalidateIntrinsicContentSize();
}

std::vector<StackView::Item> StackView::items(double crossLength) const {
    std::vector<Item> out;
    const bool column = axis_ == LayoutConstraintAxis::Vertical;
    for (const auto& v : arranged_) {
        if (v->isHidden()) {
            continue;
        }
        Size natural = v->intrinsicContentSize();
        // A negative component means no intrinsic length in that direction, and each is replaced
        // on its own: {-1, 30} with a fitted size of {80, 44} becomes {80, 30}. For a view without
        // constraints the fallback frame may be one that an earlier layout set.
        if (natural.width < 0 || natural.height < 0) {
            const Size fitted = v->constraints().empty() ? v->frame().size : v->systemLayoutSizeFittingSize({0, 0});
            natural.width = natural.width < 0 ? fitted.width : natural.width;
            natural.height = natural.height < 0 ? fitted.height : natural.height;
        }
        // Only Fill alignment gives the label the column's full width, so only then is its height
        // measured against it. Rounding up keeps the last line from being cut by a fraction.
        // intrinsicContentSize passes 0 and so skips this.
        if (auto* label = dynamic_cast<Label*>(v.get()); label && column && crossLength > 0 &&
                                                         label->numberOfLines() != 1 &&
                                                         alignment_ == StackViewAlignment::Fill) {
            natural.height = std::ceil(label->sizeThatFits({crossLength, 1e6}).height);
        }
        Item item{v.get(), natural, 0, 0};
        // Must follow the height corrections above, because the baselines depend on the final
        // natural height.
        baselines(*v, natural.height, &item.firstBaseline, &item.lastBaseline);
        out.push_back(item);
    }
    return out;
}

Size StackView::intrinsicContentSize() const {
    const auto list = items(0);
    const bool row = axis_ == LayoutConstraintAxis::Horizontal;
    double along = 0, cross = 0, above = 0, below = 0, widest = 0;
    for (const auto& item : list) {
        const double a = row ? item.natural.width : item.natural.height;
        const double c = row ? item.natural.height : item.natural.width;
        along += a;
        widest = std::max(widest, a);
        cross = std::max(cross, c);
        const double baseline = alignment_ == StackViewAlignment::LastBaseline ? item.lastBaseline : item.firstBaseline;
        // Views lined up by baseline can need more than the tallest one: heights 40 and 30 with
        // baselines 30 and 10 give 30 above and 20 below, 50 in all.
        above = std::max(above, baseline);
        below = std::max(below, item.natural.height - baseline);
    }
    // Equal lengths must suit the longest view, so three views whose longest is 50 need 150 before
    // spacing.
    if (distribution_ == StackViewDistribution::FillEqually) {
        along = widest * double(list.size());
    }
    // The size is unsigned, so subtracting one from an empty list would wrap round to a huge
    // count.
    if (!list.empty()) {
        along += spacing_ * double(list.size() - 1);
    }
    if (row && (alignment_ == StackViewAlignment::FirstBaseline || alignment_ == StackViewAlignment::LastBaseline)) {
        cross = above + below;
    }
    Size size = row ? Size{along, cross} : Size{cross, along};
    if (marginsRelative_) {
        const EdgeInsets m = layoutMargins();
        size.width += m.left + m.right;
        size.height += m.top + m.bottom;
    }
    return size;
}

void StackView::layoutSubviews() {
    Rect area = bounds();
    if (marginsRelative_) {
        const EdgeInsets m = layoutMargins();
        area = Rect(area.x() + m.left, area.y() + m.top, std::max(0.0, area.width() - m.left - m.right),
                    std::max(0.0, area.height() - m.top - m.bottom));
    }
    const bool row = axis_ == LayoutConstraintAxis::Horizontal;
    const double length = row ? area.width() : area.height();
    const double crossLength = row ? area.height() : area.width();
    const auto list = items(crossLength);
    const std::size_t n = list.size();
    // The code below divides by n and takes n - 1, so it relies on at least one view.
    if (n == 0) {
        return;
    }
    const double gaps = spacing_ * double(n - 1);
    std::vector<double> lengths(n);
    for (std::size_t i = 0; i < n; ++i) {
        lengths[i] = row ? list[i].natural.width : list[i].natural.height;
    }
    const double naturalTotal = std::accumulate(lengths.begin(), lengths.end(), 0.0);
    const LayoutConstraintAxis axis = axis_;

    // Fill's stretching and shrinking, also used when the natural lengths do not fit the other distributions.
    auto fill = [&](double extra) {
        // The strict comparison lets the first of equally loose views take all the extra length.
        if (extra > 0) {
            std::size_t loosest = 0;
            for (std::size_t i = 1; i < n; ++i) {
                if (list[i].view->contentHuggingPriorityForAxis(axis) <
                    list[loosest].view->contentHuggingPriorityForAxis(axis)) {
                    loosest = i;
                }
            }
            lengths[loosest] += extra;
            return;
        }
        std::vector<std::size_t> order(n);
        std::iota(order.begin(), order.end(), 0);
        // The stable sort makes views of equal resistance shrink in arranged order. Each is cut
        // down to zero before the next is touched: 50 and 80 with 70 too much become 0 and 60,
        // when the first resists least.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return list[a].view->contentCompressionResistancePriorityForAxis(axis) <
                   list[b].view->contentCompressionResistancePriorityForAxis(axis);
        });
        for (std::size_t i : order) {
            if (extra >= 0) {
                break;
            }
            const double cut = std::min(lengths[i], -extra);
            lengths[i] -= cut;
            extra += cut;
        }
    };

    double spacing = spacing_;
    std::vector<double> starts(n);
    // Negative when the gaps alone exceed the length; the lengths are then held at zero and the
    // views run past the end.
    const double room = length - gaps;
    switch (distribution_) {
    case StackViewDistribution::FillEqually:
        std::fill(lengths.begin(), lengths.end(), std::max(0.0, room / double(n)));
        break;
    case StackViewDistribution::FillProportionally:
        for (std::size_t i = 0; i < n; ++i) {
            // Natural lengths 100 and 50 in a room of 300 become 200 and 100. When all are zero
            // the room is split evenly, avoiding a division by zero.
            lengths[i] = std::max(0.0, naturalTotal > 0 ? room * lengths[i] / naturalTotal : room / double(n));
        }
        break;
    case StackViewDistribution::Fill:
        fill(room - naturalTotal);
        break;
    case StackViewDistribution::EqualSpacing:
    case StackViewDistribution::EqualCentering:
        if (room < naturalTotal) {
            fill(room - naturalTotal);
        } else if (n > 1) {
            // Three views of 60 in a length of 320 with spacing 10 leave 120 over, so each gap
            // becomes 70. A single view keeps its natural length at the start.
            spacing = spacing_ + (room - naturalTotal) / double(n - 1);
        }
        break;
    }
    // For EqualCentering these starts are the fallback, kept unless the centred ones below fit.
    double at = row ? area.minX() : area.minY();
    for (std::size_t i = 0; i < n; ++i) {
        starts[i] = at;
        at += lengths[i] + spacing;
    }
    if (distribution_ == StackViewDistribution::EqualCentering && n > 1 && room >= naturalTotal) {
        // Centres at equal steps from the first view's (at the start) to the last's (at the end).
        const double origin = row ? area.minX() : area.minY();
        // Lengths 40, 100 and 60 in 300 put the centres at 20, 145 and 270, and the starts at 0,
        // 95 and 240.
        const double first = lengths.front() / 2, last = length - lengths.back() / 2;
        std::vector<double> centred(n);
        bool fits = true;
        for (std::size_t i = 0; i < n; ++i) {
            centred[i] = origin + first + (last - first) * double(i) / double(n - 1) - lengths[i] / 2;
            // One gap that is too small rejects the whole centred set; the tolerance absorbs
            // rounding.
            if (i > 0 && centred[i] - (centred[i - 1] + lengths[i - 1]) < spacing_ - 1e-9) {
                fits = false;
            }
        }
        if (fits) {
            starts = centred;
        }
    }

    // Across the axis.
    const bool baselineAligned =
        row && (alignment_ == StackViewAlignment::FirstBaseline || alignment_ == StackViewAlignment::LastBaseline);
    // The lowest baseline is the common line, and the other views move down to meet it, so none
    // starts above the area.
    double baselineY = 0;
    if (baselineAligned) {
        for (const auto& item : list) {
            baselineY = std::max(baselineY, alignment_ == StackViewAlignment::LastBaseline ? item.lastBaseline
                                                                                           : item.firstBaseline);
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        const Item& item = list[i];
        double crossSize = row ? item.natural.height : item.natural.width;
        const double crossOrigin = row ? area.minY() : area.minX();
        double crossStart = crossOrigin;
        switch (alignment_) {
        case StackViewAlignment::Fill:
            crossSize = crossLength;
            break;
        case StackViewAlignment::Center:
            // A view larger than the room gets a negative offset and hangs over both sides
            // equally.
            crossStart = crossOrigin + (crossLength - crossSize) / 2;
            break;
        case StackViewAlignment::Trailing:
            crossStart = crossOrigin + crossLength - crossSize;
            break;
        case StackViewAlignment::FirstBaseline:
        case StackViewAlignment::LastBaseline:
            // In a column the baseline alignments act like Leading: natural width, at the start.
            if (baselineAligned) {
                const double own =
                    alignment_ == StackViewAlignment::LastBaseline ? item.lastBaseline : item.firstBaseline;
                crossStart = crossOrigin + baselineY - own;
            }
            break;
        default:
            break;
        }
        const Rect frame = row ? Rect(starts[i], crossStart, lengths[i], crossSize)
                               : Rect(crossStart, starts[i], crossSize, lengths[i]);
        item.view->setFrame(frame);
    }
}

} // namespace ui
