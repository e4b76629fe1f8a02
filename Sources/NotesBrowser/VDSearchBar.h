// VDSearchBar: the notes list's search field in the navigation bar while search mode is on: a rounded translucent
// field with a search icon on the left and a clear button on the right (shown only while there is text), and a
// Done button after it. On a regular-width screen the field is centred in the bar; on a compact one it spans from
// the leading edge to the Done button. Main queue only.
#pragma once

#include <memory>

#include "Foundation/ObservationToken.h"
#include "MorvUI/MVSmallButton.h"
#include "UI/TextField.h"

class VDSearchBar : public ui::View {
public:
    explicit VDSearchBar(const ui::Rect& frame = ui::Rect());

    const std::shared_ptr<ui::TextField>& textField() const { return textField_; }
    const std::shared_ptr<MVSmallButton>& doneButton() const { return doneButton_; }
    const std::shared_ptr<ui::Button>& clearButton() const { return clearButton_; }
    // Whether the field is centred (regular width) rather than spanning the bar.
    bool centresField() const { return centresField_; }
    void setCentresField(bool centres);

    // Empties the field, keeps it editing and announces the change as typing would.
    void clearTextFieldAction();
    void updateClearButtonState();
    void layoutSubviews() override;

private:
    std::shared_ptr<ui::TextField> textField_;
    std::shared_ptr<MVSmallButton> doneButton_;
    std::shared_ptr<ui::Button> clearButton_;
    std::unique_ptr<fnd::ObservationToken> textObserver_;
    bool centresField_ = false;
};
