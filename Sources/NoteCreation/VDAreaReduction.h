// VDReduceByArea: an 8-bit picture reduced by area averaging, each output pixel the mean of the input area it
// covers (partly covered input pixels weighted by their share). The arithmetic is OpenCV's for a reduction by
// `cv::resize(..., cv::INTER_AREA)`, step for step in the same float operations, so the bytes are the same as
// OpenCV's; what differs is the work: each output pixel is summed in registers rather than through a row buffer,
// an input row that two output rows share is summed across once, and the result is written straight into the
// output's layout (a one-channel or three-channel input into pixels of one, three or four bytes), where OpenCV's
// would need a second pass to lay it out.
#pragma once

#include <opencv2/core.hpp>

// Reduces `from` (CV_8UC1 or CV_8UC3) into `to`, which is already made at the reduced size, neither side larger
// than `from`'s, and has at least `firstChannel` + `from`'s channels per pixel (CV_8UC1, CV_8UC3 or CV_8UC4): the
// channels are written into bytes `firstChannel` onwards of each pixel and the other bytes are left as they are.
// Rows are reduced side by side on OpenCV's threads.
void VDReduceByArea(const cv::Mat& from, cv::Mat& to, int firstChannel = 0);
