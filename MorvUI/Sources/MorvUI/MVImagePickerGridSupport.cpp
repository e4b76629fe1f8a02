#include "MorvUI/MVImagePickerGridSupport.h"

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include <unicode/numfmt.h>

#include "BundleAdditions.h"
#include "Foundation/Bundle.h"
#include "Foundation/Locale.h"
#include "Localization.h"
#include "UI/CollectionView.h"

double mv_imagePickerItemSide(double width) {
    const double limit = std::min(width, 104.0);
    if (width < 3) {
        return 1;
    }
    for (int n = 2;; ++n) {
        const double side = std::floor(static_cast<float>((width - (n - 1)) / n));
        if (side <= limit) {
            return std::max(side, 1.0);
        }
    }
}

void mv_applyImagePickerGridLayout(ui::CollectionViewFlowLayout& layout, double width) {
    const double side = mv_imagePickerItemSide(width);
    layout.setSectionInset({8, 0, 0, 0});
    layout.setItemSize({side, side});
    layout.setMinimumInteritemSpacing(1);
    layout.setMinimumLineSpacing(1);
    layout.setFooterReferenceSize({0, 46});
    // The last row of photos starts at the left under the columns above, as a row of the library does.
    layout.setLastLineAlignment(ui::CollectionViewFlowLayoutLastLineAlignment::Leading);
    layout.invalidateLayout();
}

std::optional<std::string> mv_imagePickerDurationText(double seconds) {
    if (!(seconds >= 0) || seconds >= 216000) {
        return std::nullopt;
    }
    const auto whole = static_cast<long>(seconds);
    char text[32];
    if (whole < 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole % 3600 / 60, whole % 60);
    }
    return std::string(text);
}

void mv_scrollImagePickerGridToEnd(ui::CollectionView& grid) {
    // The grid lays itself out after its superview: its content size is known only once it has.
    grid.layoutIfNeeded();
    const auto bounds = grid.bounds();
    const double contentHeight = grid.contentSize().height;
    if (contentHeight > bounds.height()) {
        grid.setContentOffset({0, contentHeight + grid.contentInset().bottom - bounds.height()});
    }
}

std::string mv_imagePickerFooterText(unsigned mediaTypes, unsigned long numberOfImages, unsigned long numberOfVideos,
                                     const std::function<std::string(const std::string&)>& localized,
                                     const std::function<std::string(unsigned long)>& formatCount) {
    const bool images = mediaTypes & kMVImagePickerMediaTypeImage;
    const bool videos = mediaTypes & kMVImagePickerMediaTypeVideo;
    const bool nothingShown = (images && videos && numberOfImages == 0 && numberOfVideos == 0) ||
                              (images && !videos && numberOfImages == 0) || (!images && videos && numberOfVideos == 0);
    if (nothingShown) {
        return localized("imagepicker_nophoto");
    }
    std::string text;
    if (images) {
        text += formatCount(numberOfImages) + " " +
                localized(numberOfImages < 2 ? "imagepicker_photo" : "imagepicker_photos");
    }
    if (videos) {
        if (!text.empty()) {
            text += ", ";
        }
        text += formatCount(numberOfVideos) + " " +
                localized(numberOfVideos < 2 ? "imagepicker_video" : "imagepicker_videos");
    }
    return text;
}

std::string mv_imagePickerFormatCount(unsigned long count) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(
        icu::NumberFormat::createInstance(icu::Locale(fnd::Locale::current().identifier().c_str()), status));
    if (U_FAILURE(status) || !format) {
        return std::to_string(count);
    }
    format->setMaximumFractionDigits(0);
    icu::UnicodeString text;
    format->format(static_cast<int64_t>(count), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string mv_imagePickerSelectionButtonTitle(const std::string& title, unsigned long count) {
    return count >= 2 ? title + " (" + std::to_string(count) + ")" : title;
}

std::string mv_imagePickerLocalizedString(const std::string& key) {
    // A look-up lists the resource bundle's localisations on disk, and a grid asks for the same few texts for every
    // cell it shows while it scrolls: the answers are remembered for the bundle and the languages they were
    // looked up in.
    static std::mutex mutex;
    static std::map<std::tuple<std::string, std::vector<std::string>, std::string>, std::string> answers;
    const std::shared_ptr<fnd::Bundle> bundle = ex_bundleNamed("MorvUIResources.ios");
    auto question = std::make_tuple(bundle ? bundle->path().string() : std::string(), fnd::preferredLanguages(), key);
    {
        std::lock_guard lock(mutex);
        if (auto it = answers.find(question); it != answers.end()) {
            return it->second;
        }
    }
    std::string answer = ex_localizedStringFrom(key, bundle, std::string("translate"), std::string("en")).value_or(key);
    std::lock_guard lock(mutex);
    answers.emplace(std::move(question), answer);
    return answer;
}

MVImagePickerCellResources mv_imagePickerCellResources() {
    return {mv_imagePickerLocalizedString("Photo"), mv_imagePickerLocalizedString("Video"),
            ui::Image::imageNamed("MVImagePickerDetailImageVideo", ex_bundleNamed("MorvUIResources.ios"))};
}
