/*
 * Wraps one library asset, or a bare identifier and date, so that it can be queried by property
 * name. The identifier, date and URL are settled at construction, so property lookups need no
 * library. The thumbnail goes back to the library through a weak pointer and is null once the
 * library is gone.
 */
#include "Photos/PhotoAsset.h"

#include "Photos/FolderLibrary.h"
#include "Photos/SharedThumbnails.h"

namespace photos {

// Members are initialised in declaration order, so identifier_ and date_ are read from the
// parameter before asset_ moves it away.
PhotoAsset::PhotoAsset(AssetRef asset, std::shared_ptr<Library> library)
    : identifier_(asset ? asset->localIdentifier : std::string()), date_(asset ? asset->creationDate : std::nullopt),
      url_(identifier_), asset_(std::move(asset)), library_(library) {
    if (auto folder = std::dynamic_pointer_cast<FolderLibrary>(library); folder && asset_) {
        url_ = fileURIOfPath(folder->folder() / identifier_);
    }
}

fnd::Value PhotoAsset::valueForProperty(const std::string& property) const {
    if (property == kAssetPropertyType) {
        const auto type = asset_ ? asset_->mediaType : MediaType::Unknown;
        return fnd::Value(type == MediaType::Image   ? kAssetTypePhoto
                          : type == MediaType::Video ? kAssetTypeVideo
                                                     : kAssetTypeUnknown);
    }
    if (property == kAssetPropertyDuration) {
        return asset_ && asset_->mediaType == MediaType::Video ? fnd::Value(asset_->duration) : fnd::Value();
    }
    if (property == kAssetPropertyDate) {
        return date_ ? fnd::Value(*date_) : fnd::Value();
    }
    if (property == kAssetPropertyAssetURL) {
        // The constructor without a library leaves url_ empty.
        return fnd::Value(url_.empty() ? identifier_ : url_);
    }
    return fnd::Value();
}

gfx::ImageRef PhotoAsset::thumbnail() const {
    auto library = library_.lock();
    if (!library || !asset_ || (asset_->mediaType != MediaType::Image && asset_->mediaType != MediaType::Video)) {
        return nullptr;
    }
    fnd::Error ignored;
    return library->loadImage(*asset_, kPhotoAssetThumbnailSide, &ignored);
}

} // namespace photos
