// SegmentedControl: a row of equally wide segments, each with a title or an image, of which one (or none) is
// selected. A touch that ends inside an enabled segment selects it and sends value-changed (only when the
// selection changed; every time when momentary, where the selection does not stay). Selecting from code sends
// nothing. Drawn as a rounded frame in the tint colour with the selected segment filled; the selected title (or
// image) is drawn in white over a dark tint and in black over a light one, unless the selected state's title
// attributes name a colour. Shared like every view; main queue only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Observable.h"
#include "UI/AttributedString.h"
#include "UI/Control.h"
#include "UI/Image.h"

namespace ui {

class SegmentedControl : public Control {
public:
    static constexpr long kNoSegment = -1;
    static constexpr double kHeight = 28;

    explicit SegmentedControl(const Rect& frame = Rect());
    // A control with one segment for each title.
    explicit SegmentedControl(const std::vector<std::string>& items);

    std::size_t numberOfSegments() const { return segments_.size(); }
    void insertSegmentWithTitle(const std::string& title, std::size_t index, bool animated);
    void insertSegmentWithImage(ImagePtr image, std::size_t index, bool animated);
    void removeSegmentAtIndex(std::size_t index, bool animated);
    void removeAllSegments();

    // Throws for an index past the last segment.
    std::optional<std::string> titleForSegmentAtIndex(std::size_t index) const;
    void setTitle(const std::string& title, std::size_t index);
    ImagePtr imageForSegmentAtIndex(std::size_t index) const;
    void setImage(ImagePtr image, std::size_t index);
    bool isEnabledForSegmentAtIndex(std::size_t index) const;
    void setEnabled(bool enabled, std::size_t index);
    using Control::setEnabled;

    long selectedSegmentIndex() const { return selected_.get(); }
    // kNoSegment clears the selection; an index past the last segment throws.
    void setSelectedSegmentIndex(long index);
    fnd::Observable<long>& selectedSegmentIndexProperty() { return selected_; }
    bool isMomentary() const { return momentary_; }
    void setMomentary(bool m) { momentary_ = m; }

    // Title attributes per state (normal, selected, disabled), over the 13-point system font in the tint colour.
    void setTitleTextAttributes(const TextAttributes& attributes, std::uint32_t state);
    TextAttributes titleTextAttributesForState(std::uint32_t state) const;

    // The segment under a point in the bounds, or kNoSegment.
    long segmentIndexAtPoint(Point p) const;
    Rect rectForSegmentAtIndex(std::size_t index) const;

    Size sizeThatFits(Size size) const override;
    Size intrinsicContentSize() const override;
    void endTrackingWithTouch(Touch* touch, Event* event) override;
    void drawRect(const Rect& rect) override;
    std::vector<DrawnText> drawnTexts() const override;
    void tintColorDidChange() override { setNeedsDisplay(); }

private:
    struct Segment {
        std::optional<std::string> title;
        ImagePtr image;
        bool enabled = true;
    };
    const Segment& segment(std::size_t index) const;
    Segment& segment(std::size_t index);
    AttributedString titleText(std::size_t index, std::uint32_t state) const;
    // The colour of the selected segment's title and image, which stand on the tint.
    gfx::Color selectedContentColor() const;

    std::vector<Segment> segments_;
    fnd::Observable<long> selected_{kNoSegment};
    bool momentary_ = false;
    std::map<std::uint32_t, TextAttributes> titleAttributes_;
};

} // namespace ui
