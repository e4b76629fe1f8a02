// MXCameraThumbnailButton: a square thumbnail of the last taken picture with a count badge on its top-right
// corner; a tap on the enabled control sends its touch-up-inside actions. Main queue only.
#pragma once

#include <memory>

#include "UI/Control.h"
#include "UI/Image.h"
#include "UI/Label.h"

class MXCameraThumbnailButton : public ui::Control {
public:
    explicit MXCameraThumbnailButton(const ui::Rect& frame = ui::Rect());

    const ui::ImagePtr& image() const { return image_; }
    // Acts only for a different image. Animated, the new picture grows out of the centre (0.2 s after 0.05 s).
    void setImage(ui::ImagePtr image, bool animated = false);
    bool badgeHidden() const { return badgeHidden_; }
    void setBadgeHidden(bool hidden);
    const std::shared_ptr<ui::ImageView>& imageView() const { return imageView_; }
    const ui::ViewRef& badgeView() const { return badgeView_; }
    const std::shared_ptr<ui::Label>& badgeLabel() const { return badgeLabel_; }

    void layoutSubviews() override;

private:
    ui::ImagePtr image_;
    bool badgeHidden_ = false;
    std::shared_ptr<ui::ImageView> imageView_;
    ui::ViewRef badgeView_;
    std::shared_ptr<ui::Label> badgeLabel_;
};
