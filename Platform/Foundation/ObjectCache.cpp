#include "Foundation/ObjectCache.h"

namespace fnd {
// Work in progress.
} // namespace fnd
