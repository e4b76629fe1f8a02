/*
 * Makes items as shared objects, handing over the address and reading rules.
 */
#include "Media/PlayerItem.h"

namespace media {

std::shared_ptr<PlayerItem> PlayerItem::playerItemWithURL(fnd::URL url, SourceRules rules) {
    return std::make_shared<PlayerItem>(std::move(url), std::move(rules));
}

} // namespace media
