// MXPageDetector: finds the four corners of a sheet of paper in one still colour picture, by one of two methods:
// - type 0, our own detector: the picture is reduced to a fixed working size and smoothed, an edge map is made
//   from colour differences, a Hough transform finds up to 11 straight lines, and every set of four lines is tried
//   as a quadrilateral; the largest well-supported one wins. Corners come as top left, top right, bottom left,
//   bottom right (not around the quadrilateral).
// - type 1, the platform's rectangle detector (cif::detectRectangle). Corners come as bottom left, bottom right,
//   top right, top left.
// Both give picture pixels with the origin at the bottom-left corner, y up.
//
// The precision picks the working size and the Hough settings of type 0 (0 and 1: 600 x 450, 2: 800 x 600) and the
// accuracy of type 1 (0: low, others: high). Ownership: stateless; class functions only. Threads: any thread, as
// long as the picture does not change during the call.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <opencv2/core/types.hpp>

#include "Graphics/Geometry.h"
#include "MXImageAdapter.h"

class MXPageDetector {
public:
    MXPageDetector() = delete;

    // Writes four corners and returns true when a page was found. Type 0 needs a 32RGBA or 32BGRA picture (else
    // NSInvalidArgumentException "image.format != kMXImageFormat_32RGBA && image.format != kMXImageFormat_32BGRA");
    // type 1 reads any picture with a colour space. A null `corners` raises "corners == NULL"; an unknown type
    // returns false. A precision other than 0, 1 or 2 is reported on standard error and finds nothing (type 0).
    static bool detectPageCorners(gfx::Point* corners, int type, int precision, MXImageAdapter* image);
    static bool detectPageCorners(gfx::Point* corners, int precision, MXImageAdapter* image) {
        return detectPageCorners(corners, 0, precision, image);
    }
};

// The steps of the type-0 detector, visible for its tests.
namespace mxstill {

// Settings of one detection level (precision + 1).
struct LevelSettings {
    int workingWidth = 0, workingHeight = 0; // landscape or portrait as the picture
    int smallWidth = 0, smallHeight = 0;     // where the median filter runs
    int colourThreshold = 0;
    int angleStep = 0;
    int rhoWindow = 0;
};
// nullopt for a level other than 1, 2 or 3. Landscape when width > height.
std::optional<LevelSettings> settingsForLevel(int level, int width, int height);

struct HoughLine {
    std::int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0; // on the border of the working image, smaller x first
    float dx = 0, dy = 0;                        // unit direction, dy >= 0
    float angle = 0;                             // degrees, in (0, 180]
};
// Fills direction and angle from the end points (horizontal 180, vertical slightly above 90).
void computeLineOrientation(HoughLine& line);
bool areLinesParallel(const HoughLine& a, const HoughLine& b);
bool areLinesPerpendicular(const HoughLine& a, const HoughLine& b);
// The crossing of two lines given by their end points, truncated to whole pixels; nullopt when an end-point pair
// coincides or the lines are parallel.
std::optional<cv::Point> intersectLines(const HoughLine& a, const HoughLine& b);

// The Hough accumulator: rows of rho (one pixel each), 360 columns of one degree.
struct HoughLineSet {
    std::vector<HoughLine> lines;
    std::int32_t linesToFind = 11;
    std::int32_t rhoCount = 0;
    std::int32_t angleCount = 360;
    std::int32_t rhoWindow = 55;
    std::int32_t angleWindow = 35;
    std::int32_t angleStep = 2;
    std::vector<std::int32_t> accumulator; // rhoCount x angleCount
    std::int32_t& at(int rho, int theta) { return accumulator[std::size_t(rho) * std::size_t(angleCount) + theta]; }
};
// Clears the peak and the area of +-rhoWindow rows (kept inside the accumulator) and +-angleWindow columns
// (wrapping around) about it.
void suppressHoughPeak(HoughLineSet& set, int rho, int theta);
// Votes with the set pixels of an 8-bit edge image and keeps up to `linesToFind` peaks as lines.
void houghLines(HoughLineSet& set, const cv::Mat& edges);

struct QuadCandidate {
    std::vector<cv::Point> corners;
    std::array<int, 4> order{-1, -1, -1, -1}; // top right, bottom right, top left, bottom left (y down)
    float angleError = 0;
    float aspect = 0;
    std::int32_t size = 0;
    std::int32_t support = 0;
};
bool quadFromLines(const HoughLine& l1, const HoughLine& l2, const HoughLine& l3, const HoughLine& l4,
                   QuadCandidate& candidate);
void orderQuadCorners(QuadCandidate& candidate, int width);
float pointSegmentDistanceSquared(cv::Point p, cv::Point q, cv::Point r);
void measureQuad(QuadCandidate& candidate);
// Counts the sides well covered by edge pixels; true when more than two are.
bool scoreQuadEdgeSupport(QuadCandidate& candidate, const cv::Mat& edges);
// Whether a measured candidate is of a size and shape a page can have.
bool isPlausiblePage(const QuadCandidate& candidate);

// The whole detection on a 4-channel picture: top left, top right, bottom left, bottom right in source pixels
// (origin top-left), or nothing.
std::vector<cv::Point> findPageCorners(const cv::Mat& source, int level);
// A working-image corner in source pixels.
cv::Point scaleCornerToSource(cv::Point corner, int sourceWidth, int sourceHeight, int workingWidth, int workingHeight);

} // namespace mxstill
