// MVTableViewTextFooterView: a table footer that shows one text of any number of lines in a muted grey, centred
// within the view's layout margins, and fits its height to the text at a given width. Main queue only.
#pragma once

#include <memory>

#include "UI/Label.h"

class MVTableViewTextFooterView : public ui::View {
public:
    explicit MVTableViewTextFooterView(const ui::Rect& frame = ui::Rect());

    // The owner sets its text, font and alignment.
    const std::shared_ptr<ui::Label>& label() const { return label_; }
    // The given width, and the least height the constraints allow for the text there; both rounded.
    ui::Size sizeThatFits(ui::Size size) const override;

private:
    std::shared_ptr<ui::Label> label_;
};
