// VDAnnotationView: the strip under the tag ribbon in which a note's annotation is read and typed. It wraps a text
// view with a placeholder shown while the text is empty, and sizes itself to its text between a minimum and a
// maximum number of lines. This is the plain form of the strip: no fitting of the text size yet, but the text
// view, placeholder and line limits that the note screen drives.
//
// Ownership: std::shared_ptr (ui::View::make). Main queue only.
#pragma once

#include <memory>
#include <string>

#include "UI/Label.h"
#include "UI/TextView.h"
#include "UI/View.h"

class VDAnnotationView : public ui::View {
public:
    // Space above and below the text.
    static constexpr double kVerticalPadding = 8.0;

    explicit VDAnnotationView(const ui::Rect& frame = ui::Rect());

    const std::shared_ptr<ui::TextView>& textView() const { return textView_; }
    void setPlaceholder(const ui::AttributedString& placeholder);
    const std::shared_ptr<ui::Label>& placeholderLabel() const { return placeholderLabel_; }
    // Shows or hides the placeholder for the text view's current text.
    void updatePlaceholder();

    std::size_t minimumNumberOfLines() const { return minimumLines_; }
    std::size_t maximumNumberOfLines() const { return maximumLines_; }
    void setNumberOfLines(std::size_t minimum, std::size_t maximum);

    ui::Size intrinsicContentSize() const override;
    void layoutSubviews() override;

private:
    std::shared_ptr<ui::TextView> textView_;
    std::shared_ptr<ui::Label> placeholderLabel_;
    std::size_t minimumLines_ = 1, maximumLines_ = 5;
};
