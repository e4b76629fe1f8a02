// VDCameraControlView: the controls the application's camera screen lays over the preview - the levelling compass
// and the flash control along the top, and the shutter with Cancel and the options button. On a phone these sit in
// a bottom bar of `bottomViewHeight` points under the preview; on a tablet, where the preview fills the screen, they
// stand in a column on the right. A shadow view lies behind everything so the controls read over a bright scene.
// The screen hands the controls to the camera library, which drives them. Main queue only.
#pragma once

#include <memory>

#include "UI/Button.h"
#include "UI/Image.h"
#include "UI/View.h"

class MVExpandableSegmentedControl;
class MVVibrantLabel;
class MXCameraShutterButton;
class MXCameraShadowView;

class VDCameraControlView : public ui::View {
public:
    // `tablet` chooses the column layout (no bottom bar, no compass).
    explicit VDCameraControlView(const ui::Rect& frame, bool tablet);

    bool tabletLayout() const { return tablet_; }
    const std::shared_ptr<ui::ImageView>& compassView() const { return compassView_; }
    const std::shared_ptr<MVExpandableSegmentedControl>& flashSettingsSegmentedControl() const {
        return flashSettingsSegmentedControl_;
    }
    const std::shared_ptr<MXCameraShutterButton>& shutterButton() const { return shutterButton_; }
    // Cancel: it closes the camera.
    const std::shared_ptr<ui::Button>& doneButton() const { return doneButton_; }
    const std::shared_ptr<ui::Button>& optionsButton() const { return optionsButton_; }
    const std::shared_ptr<MVVibrantLabel>& vibrantTipLabel() const { return vibrantTipLabel_; }
    const ui::ViewRef& bottomView() const { return bottomView_; }
    const std::shared_ptr<MXCameraShadowView>& shadowView() const { return shadowView_; }

    // Height of the bar under the preview (phone); 118 until the screen lays out.
    double bottomViewHeight() const { return bottomViewHeight_; }
    void setBottomViewHeight(double height);

    void layoutSubviews() override;
    void tintColorDidChange() override;

private:
    void layoutPhone();
    void layoutTablet();
    void layoutTipLabel(double bottom);

    bool tablet_;
    double bottomViewHeight_ = 118.0;
    std::shared_ptr<ui::ImageView> compassView_;
    std::shared_ptr<MVExpandableSegmentedControl> flashSettingsSegmentedControl_;
    std::shared_ptr<MXCameraShutterButton> shutterButton_;
    std::shared_ptr<ui::Button> doneButton_, optionsButton_;
    std::shared_ptr<MVVibrantLabel> vibrantTipLabel_;
    ui::ViewRef bottomView_;
    std::shared_ptr<MXCameraShadowView> shadowView_;
};

// VDCameraSnapshotView: the still shown between the shutter and the preparation screen - the blurred picture the
// camera saw when the shutter fired, with a spinner in the middle of the part the controls leave free.
class VDCameraSnapshotView : public ui::View {
public:
    explicit VDCameraSnapshotView(const ui::Rect& frame);

    const std::shared_ptr<ui::ImageView>& imageView() const { return imageView_; }
    const std::shared_ptr<ui::View>& indicatorView() const { return indicatorView_; }
    // The spinner centres in the bounds less these insets (all 0 unless set).
    const ui::EdgeInsets& contentInsets() const { return contentInsets_; }
    void setContentInsets(const ui::EdgeInsets& insets);

    void layoutSubviews() override;

private:
    std::shared_ptr<ui::ImageView> imageView_;
    std::shared_ptr<ui::View> indicatorView_;
    ui::EdgeInsets contentInsets_{};
};
