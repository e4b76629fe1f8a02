// PhotoAsset: a small stand-in for an item of the photo library as the older library interface hands it out: an
// identifier and properties read by name, of which the date is the one the interface kit sorts by. Assets are
// shared, immutable objects; any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Foundation/Date.h"
#include "Foundation/Object.h"
#include "Foundation/Value.h"

namespace ui {

// The property name of an asset's date.
inline constexpr const char* kAssetPropertyDate = "ALAssetPropertyDate";
inline constexpr const char* kAssetPropertyAssetURL = "ALAssetPropertyAssetURL";

class PhotoAsset : public fnd::Object {
public:
    PhotoAsset(std::string identifier, std::optional<fnd::Date> date)
        : identifier_(std::move(identifier)), date_(date) {}

    const std::string& identifier() const { return identifier_; }
    const std::optional<fnd::Date>& date() const { return date_; }
    // The date under kAssetPropertyDate, the identifier under kAssetPropertyAssetURL; null otherwise.
    fnd::Value valueForProperty(const std::string& property) const {
        if (property == kAssetPropertyDate) {
            return date_ ? fnd::Value(*date_) : fnd::Value();
        }
        if (property == kAssetPropertyAssetURL) {
            return fnd::Value(identifier_);
        }
        return fnd::Value();
    }

private:
    std::string identifier_;
    std::optional<fnd::Date> date_;
};
using PhotoAssetRef = std::shared_ptr<PhotoAsset>;

} // namespace ui
