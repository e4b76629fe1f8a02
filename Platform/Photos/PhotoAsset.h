// PhotoAsset: an asset of the photo library as the older, group-based library interface hands it out: an identifier
// and properties read by name (type, duration, date, URL), and a thumbnail read from the library on request. An
// asset made from an identifier and a date alone (tests, callers that only sort) has no library behind it: its type
// is unknown and it has no thumbnail. Assets are shared, immutable objects; any thread (the thumbnail may block on
// the file system).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Foundation/Date.h"
#include "Foundation/Object.h"
#include "Foundation/Value.h"
#include "Graphics/Bitmap.h"
#include "Photos/Library.h"

namespace photos {

// Property names, and the values of the type property.
inline constexpr const char* kAssetPropertyType = "ALAssetPropertyType";
inline constexpr const char* kAssetPropertyDuration = "ALAssetPropertyDuration";
inline constexpr const char* kAssetPropertyDate = "ALAssetPropertyDate";
inline constexpr const char* kAssetPropertyAssetURL = "ALAssetPropertyAssetURL";
inline constexpr const char* kAssetTypePhoto = "ALAssetTypePhoto";
inline constexpr const char* kAssetTypeVideo = "ALAssetTypeVideo";
inline constexpr const char* kAssetTypeUnknown = "ALAssetTypeUnknown";

// The longest side of an asset's thumbnail, in pixels.
inline constexpr std::size_t kPhotoAssetThumbnailSide = 160;

class PhotoAsset : public fnd::Object {
public:
    PhotoAsset(std::string identifier, std::optional<fnd::Date> date)
        : identifier_(std::move(identifier)), date_(date) {}
    // The library's asset; its URL is the file's when the library is the pictures folder, else its identifier.
    PhotoAsset(AssetRef asset, std::shared_ptr<Library> library);

    const std::string& identifier() const { return identifier_; }
    const std::optional<fnd::Date>& date() const { return date_; }
    // The library's asset behind it, or null.
    const AssetRef& asset() const { return asset_; }

    // The type (kAssetTypePhoto, kAssetTypeVideo, kAssetTypeUnknown), the duration in seconds (videos only), the
    // date, the URL; a null Value for any other name.
    fnd::Value valueForProperty(const std::string& property) const;
    // The picture (or a video's first frame) reduced to kPhotoAssetThumbnailSide; null without a library, for audio,
    // or when it cannot be read.
    gfx::ImageRef thumbnail() const;

private:
    std::string identifier_;
    std::optional<fnd::Date> date_;
    std::string url_;
    AssetRef asset_;
    std::weak_ptr<Library> library_;
};
using PhotoAssetRef = std::shared_ptr<PhotoAsset>;

} // namespace photos
