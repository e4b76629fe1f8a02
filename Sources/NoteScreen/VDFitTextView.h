// VDFitTextView: the note screen's annotation text view. It shows a placeholder while its text is empty and sizes
// itself to its text between a minimum and a maximum number of lines: at each layout the constant of its own height
// constraint becomes the content height held between the two computed heights (8 points of insets plus that many
// lines of the font), and a text shorter than the view is centred vertically. A text taller than the maximum scrolls.
//
// The text is the text view's own, byte for byte: the view never rewrites what it was given, only the user's edits
// change it (bytes that are not UTF-8 are drawn as U+FFFD and kept).
//
// Ownership: std::shared_ptr (ui::View::make). Main queue only.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>

#include "Foundation/NotificationCenter.h"
#include "UI/Label.h"
#include "UI/LayoutConstraint.h"
#include "UI/TextView.h"

class VDFitTextView : public ui::TextView {
public:
    explicit VDFitTextView(const ui::Rect& frame = ui::Rect());

    void setText(const std::string& text) override;
    void setAttributedText(const ui::AttributedString& text) override;
    // Only a font different from the current one invalidates the computed heights.
    void setFont(ui::FontRef font) override;

    std::size_t minimumNumberOfLines() const { return minimumNumberOfLines_; }
    void setMinimumNumberOfLines(std::size_t lines);
    std::size_t maximumNumberOfLines() const { return maximumNumberOfLines_; }
    void setMaximumNumberOfLines(std::size_t lines);
    // Upper bound of both computed heights (none by default).
    double maximumHuggingHeight() const { return maximumHuggingHeight_; }
    void setMaximumHuggingHeight(double height);

    // The heights the view keeps its height constraint between; 0 until first computed at a layout after a font,
    // a line limit or the hugging bound was set.
    double minimumHeight() const { return minimumHeight_; }
    double maximumHeight() const { return maximumHeight_; }
    bool needsInvalidateMetrics() const { return invalidateMetrics_; }
    // How many times the computed heights were worked out (they are worked out only when stale).
    std::size_t metricsComputationCount() const { return metricsComputations_; }
    void setNeedsInvalidateMetrics();

    const std::optional<ui::AttributedString>& attributedPlaceholder() const { return attributedPlaceholder_; }
    void setAttributedPlaceholder(const ui::AttributedString& placeholder);
    const std::shared_ptr<ui::Label>& placeholderLabel() const { return placeholderLabel_; }
    // Shows the placeholder exactly while the text is empty (alpha 1 or 0).
    void updatePlaceholderStyle();

    // The first constraint held by the view itself on its own height, remembered once found; null when none.
    ui::LayoutConstraintRef heightConstraint();

    ui::Size intrinsicContentSize() const override;
    void layoutSubviews() override;

private:
    std::size_t minimumNumberOfLines_ = 1, maximumNumberOfLines_ = 1;
    double maximumHuggingHeight_ = std::numeric_limits<double>::max();
    double minimumHeight_ = 0, maximumHeight_ = 0;
    bool invalidateMetrics_ = false;
    std::size_t metricsComputations_ = 0;
    std::optional<ui::AttributedString> attributedPlaceholder_;
    std::shared_ptr<ui::Label> placeholderLabel_;
    std::weak_ptr<ui::LayoutConstraint> heightConstraint_;
    std::unique_ptr<fnd::ObservationToken> textDidChangeObserver_;
};
