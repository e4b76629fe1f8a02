// Image picker grid support: what the asset grids of both photo pickers compute the same way. The side of the
// square items for a grid width (as many columns as keep a side of at most 104 points, 1-point gaps), the flow
// layout made from it, the duration text of a video, the footer's count text and the confirm button's title.
// Pure functions except where a layout or bundle is named; main queue for the layout, any thread otherwise.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "UI/CollectionViewLayout.h"
#include "UI/Image.h"

namespace ui {
class CollectionView;
}

// The grids' media-type bits: images and videos.
inline constexpr unsigned kMVImagePickerMediaTypeImage = 1u << 0;
inline constexpr unsigned kMVImagePickerMediaTypeVideo = 1u << 1;

// The item side for a grid `width` points wide: for n = 2, 3, ... columns with 1-point gaps, the side (width -
// (n - 1)) / n rounded down, the first that is at most min(width, 104). Never below 1 point, so a grid narrower
// than 3 points still lays out one-point items instead of none.
double mv_imagePickerItemSide(double width);

// Gives the flow layout the grid's metrics for `width`: square items of the side above, section inset 8 at the
// top, 1-point spacing, a footer 46 points high, the last row from the left; then invalidates it.
void mv_applyImagePickerGridLayout(ui::CollectionViewFlowLayout& layout, double width);

// "m:ss" below an hour, "h:mm:ss" below 60 hours, each part truncated toward zero; nullopt for longer, negative
// or not-a-number durations.
std::optional<std::string> mv_imagePickerDurationText(double seconds);

// Lays the grid out and, when it is taller than its view, scrolls it to its last row above the bottom inset: a grid
// opens on the newest pictures.
void mv_scrollImagePickerGridToEnd(ui::CollectionView& grid);

// The footer's text for the counts under the media-type bits: "imagepicker_nophoto" when the shown kinds have no
// item; else "<images> imagepicker_photo(s)" and/or "<videos> imagepicker_video(s)" joined by ", " (the singular
// for 0 and 1). `localized` turns a key into its text and `formatCount` a count into digits.
std::string mv_imagePickerFooterText(unsigned mediaTypes, unsigned long numberOfImages, unsigned long numberOfVideos,
                                     const std::function<std::string(const std::string&)>& localized,
                                     const std::function<std::string(unsigned long)>& formatCount);

// A count as the current locale writes whole numbers ("1,024").
std::string mv_imagePickerFormatCount(unsigned long count);

// The confirm button's title: `title` alone, or "title (count)" from 2 checked items on.
std::string mv_imagePickerSelectionButtonTitle(const std::string& title, unsigned long count);

// Hands a picker's selection settings (confirm title, tint, single or multiple selection and its limits) to the
// asset grid it opens, so that both pickers' grids select alike.
template <typename Picker, typename Grid> void mv_passImagePickerSelectionSettings(const Picker& picker, Grid& grid) {
    grid.selectionButtonTitle = picker.selectionButtonTitle;
    grid.selectionTintColor = picker.selectionTintColor;
    grid.allowsMultipleSelection = picker.allowsMultipleSelection;
    grid.limitsMinimumNumberOfSelection = picker.limitsMinimumNumberOfSelection;
    grid.limitsMaximumNumberOfSelection = picker.limitsMaximumNumberOfSelection;
    grid.minimumNumberOfSelection = picker.minimumNumberOfSelection;
    grid.maximumNumberOfSelection = picker.maximumNumberOfSelection;
}

// The text of `key` from the interface kit's resource bundle (string table "translate", fallback "en").
std::string mv_imagePickerLocalizedString(const std::string& key);

// What every cell of a grid shows the same: the accessibility labels' first words and the video symbol. A grid
// looks them up once, on its first cell, and keeps them for its life: cells are configured as they scroll in, and
// each look-up searches the resources.
struct MVImagePickerCellResources {
    std::string photoWord, videoWord;
    ui::ImagePtr videoSymbol;
};
MVImagePickerCellResources mv_imagePickerCellResources();
