// MVImagePageItemScrollView: the zooming view of one picture page. The image view's frame is the picture's pixel
// size in points; the view fits the picture in its bounds (less the insets) at its smallest zoom and zooms in to one
// picture pixel per device pixel. The picture stays centred while it is smaller than the view, a double tap zooms
// in around the tap or back out, and a change of size keeps the point at the centre where it was. It is its own
// scroll delegate. Made with make(); main queue only.
#pragma once

#include <memory>

#include "UI/Image.h"
#include "UI/ScrollView.h"

class MVImagePageItemScrollView : public ui::ScrollView, public ui::ScrollViewDelegate {
public:
    static std::shared_ptr<MVImagePageItemScrollView> make(const ui::Rect& frame);
    explicit MVImagePageItemScrollView(const ui::Rect& frame);

    const std::shared_ptr<ui::ImageView>& imageView() const { return imageView_; }
    // The size in points of the picture's full-resolution frame.
    ui::Size imageSize() const { return imageSize_; }

    // Replaces the image view with one of frame (0, 0, size) showing the image, and fits it (zoomed out fully).
    void displayImage(ui::ImagePtr image, ui::Size imageSize);
    // Replaces the shown image only, keeping the frame, zoom and offset (the full picture after its thumbnail).
    void displayImage(ui::ImagePtr image);
    void setMaxMinZoomScalesForCurrentBounds();

    // Recomputes the zoom limits and goes to the smallest zoom.
    void setContentInset(const ui::EdgeInsets& insets);
    // A change of size keeps the point at the centre and a fully zoomed-out picture fully zoomed out.
    void setFrame(const ui::Rect& frame) override;
    void layoutSubviews() override;

    void doubleTapAction(ui::GestureRecognizer& recognizer);
    // The rectangle (image-view coordinates) that fills the view at `scale`, centred on `center`.
    ui::Rect zoomRectForScale(float scale, ui::Point center) const;
    // The offsets the page rests between: the content less the bounds, and the origin.
    ui::Point maximumContentOffset() const;
    ui::Point minimumContentOffset() const { return {0, 0}; }
    bool isZoomed() const { return zoomScale() != minimumZoomScale(); }

    ui::View* viewForZoomingInScrollView(ui::ScrollView&) override { return imageView_.get(); }

private:
    std::shared_ptr<ui::ImageView> imageView_;
    ui::Size imageSize_;
};
