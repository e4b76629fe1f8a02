// MVImagePickerRootCell: a row of the photo-library picker's album list: a small stack of the album's newest
// thumbnails (MVImagePickerAlbumView), then the album's title and below it the number of its items. The row sizes
// itself from its texts (86 points at least) and follows the user's text size setting.
//
// MVImagePickerAlbumView: the newest item as a square thumbnail with up to two thin strips above it, each 2 points
// narrower on either side than the one below, like the edges of further photos lying behind.
//
// Views are shared objects; main queue only.
#pragma once

#include <array>
#include <memory>

#include "Foundation/ObservationToken.h"
#include "UI/Image.h"
#include "UI/Label.h"
#include "UI/TableViewCell.h"

class MVImagePickerAlbumView : public ui::View {
public:
    explicit MVImagePickerAlbumView(const ui::Rect& frame = ui::Rect());

    // Index 0 the front thumbnail, 1 and 2 the strips behind it.
    const std::array<std::shared_ptr<ui::ImageView>, 3>& thumbnailViews() const { return thumbnailViews_; }
    const std::shared_ptr<ui::ImageView>& sliceViewAtIndex(std::size_t index) const {
        return thumbnailViews_.at(index);
    }
    std::size_t numberOfSlices() const { return numberOfSlices_; }
    // On a change, keeps at most 2 and shows that many strips.
    void setNumberOfSlices(std::size_t slices);
    // The thumbnails' grey background, which a highlighted table row clears.
    void restoreBackgroundColors();

    // For a proposed height h: (max(h, 12) - 12) wide and max(h, 12) high.
    ui::Size sizeThatFits(ui::Size size) const override;
    void layoutSubviews() override;

private:
    void updateSlices();
    std::array<std::shared_ptr<ui::ImageView>, 3> thumbnailViews_;
    std::size_t numberOfSlices_ = 0;
};

class MVImagePickerRootCell : public ui::TableViewCell {
public:
    explicit MVImagePickerRootCell(ui::TableViewCellStyle style = ui::TableViewCellStyle::Subtitle,
                                   std::optional<std::string> reuseIdentifier = std::nullopt);

    const std::optional<std::string>& title() const { return title_; }
    void setTitle(std::optional<std::string> title);
    const std::optional<std::string>& subtitle() const { return subtitle_; }
    void setSubtitle(std::optional<std::string> subtitle);
    const std::shared_ptr<ui::Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<ui::Label>& subtitleLabel() const { return subtitleLabel_; }
    const std::shared_ptr<MVImagePickerAlbumView>& thumbnailView() const { return thumbnailView_; }

    void setHighlighted(bool highlighted, bool animated = false) override;
    void setSelected(bool selected, bool animated = false) override;
    ui::Size sizeThatFits(ui::Size size) const override;
    void layoutSubviews() override;

private:
    void updateDynamicTypeFonts();
    std::optional<std::string> title_, subtitle_;
    std::shared_ptr<ui::Label> titleLabel_, subtitleLabel_;
    std::shared_ptr<MVImagePickerAlbumView> thumbnailView_;
    std::unique_ptr<fnd::ObservationToken> contentSizeObservation_;
};
