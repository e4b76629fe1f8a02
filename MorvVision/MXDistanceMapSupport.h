// Helpers shared by the distance map methods: warnings for options a method does not read, and OpenCV
// headers over adapter memory. Internal to the vision library; any thread.
#pragma once

#include <opencv2/core.hpp>

#include "Foundation/Value.h"
#include "MXImageAdapter.h"

namespace mxdistance {

// Logs "<key> not implemented" for "gammaTransform" and "referenceThreshold" when present.
void warnUnusedOptions(const fnd::Dictionary& options);
// A header over a one-component 8-bit adapter; throws NSInvalidArgumentException "1" for other layouts.
cv::Mat sharedSource(const MXImageAdapter& a);
// A header over a one-component float adapter; throws NSInternalInconsistencyException "1" for other layouts.
cv::Mat sharedDestination(const MXImageAdapter& a);

} // namespace mxdistance
