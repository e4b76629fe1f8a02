// VDFeatureCell: a table cell that explains a feature: a pictogram at the top left and a text of any number of
// lines beside it, in the body text style. The owner sets the content view's margins and the gap between pictogram
// and text (textInnerInset). Main queue only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "UI/Image.h"
#include "UI/Label.h"
#include "UI/LayoutConstraint.h"
#include "UI/TableViewCell.h"

class VDFeatureCell : public ui::TableViewCell {
public:
    explicit VDFeatureCell(ui::TableViewCellStyle style = ui::TableViewCellStyle::Default,
                           std::optional<std::string> reuseIdentifier = std::nullopt);

    const std::shared_ptr<ui::Label>& label() const { return label_; }
    const std::shared_ptr<ui::ImageView>& pictogramView() const { return pictogramView_; }
    double textInnerInset() const { return textInnerInset_; }
    // Opens a gap of this size between pictogram and text.
    void setTextInnerInset(double inset);
    const ui::LayoutConstraintRef& pictogramTextHorizontalSpaceConstraint() const {
        return pictogramTextHorizontalSpaceConstraint_;
    }

    // The label takes the body text style's font of the current text size.
    void updateFonts();
    void prepareForReuse() override;
    // The given width, and the height that the text wrapped beside the pictogram needs within the margins.
    ui::Size sizeThatFits(ui::Size size) const override;

private:
    std::shared_ptr<ui::Label> label_;
    std::shared_ptr<ui::ImageView> pictogramView_;
    ui::LayoutConstraintRef pictogramTextHorizontalSpaceConstraint_;
    double textInnerInset_ = 0;
};
