// PhotoAsset: the older library interface's asset, which the photo layer hands out (Photos/PhotoAsset.h); the
// interface layer names it here too.
#pragma once

#include "Photos/PhotoAsset.h"

namespace ui {

using photos::kAssetPropertyAssetURL;
using photos::kAssetPropertyDate;
using photos::PhotoAsset;
using photos::PhotoAssetRef;

} // namespace ui
