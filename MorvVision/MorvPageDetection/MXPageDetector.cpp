/*
 * Finds the four corners of a page in a still image, with either a separate rectangle detector or
 * a search built on OpenCV. The search resizes the picture to a fixed working size, marks colour
 * steps as edges, lets edge pixels vote for straight lines and tries the lines in sets of four. A
 * candidate goes through pairing, corner ordering, measuring and edge counting in that order,
 * since each step reads what earlier ones stored in it. Working coordinates have y pointing down;
 * detectPageCorners turns y up at the very end. The only data shared between calls is a constant
 * trigonometry table.
 */
#include "MXPageDetector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>
#include <opencv2/imgproc.hpp>

#include "EXDebug.h"
#include "ImageFilters/RectangleDetector.h"
#include "MXAdapterSupport.h"

namespace mxstill {

namespace {

// cos and sin of whole degrees: times 2^20 to the nearest integer for the votes, and as six-decimal floats for
// turning a peak into a line.
struct TrigTables {
    std::int32_t cosInt[360], sinInt[360];
    float cosFloat[360], sinFloat[360];
    TrigTables() {
        for (int k = 0; k < 360; ++k) {
            const double a = k * M_PI / 180.0;
            cosInt[k] = std::int32_t(std::lround(std::cos(a) * 1048576.0));
            sinInt[k] = std::int32_t(std::lround(std::sin(a) * 1048576.0));
            cosFloat[k] = float(std::round(std::cos(a) * 1e6) / 1e6);
            sinFloat[k] = float(std::round(std::sin(a) * 1e6) / 1e6);
        }
    }
};

// Built on first use and constant afterwards. C++ makes the initialisation of a function's static
// thread-safe, so concurrent searches can share the tables.
const TrigTables& trig() {
    static const TrigTables tables;
    return tables;
}

// The margin of the working image that neither the edge map nor the votes look at.
constexpr int kBorder = 5;

// Sets the end points only. That is enough for intersectLines, but the parallel and perpendicular
// tests need computeLineOrientation to have run on the line first.
HoughLine lineThrough(int x1, int y1, int x2, int y2) {
    HoughLine line;
    line.x1 = x1, line.y1 = y1, line.x2 = x2, line.y2 = y2;
    return line;
}

float distance(cv::Point a, cv::Point b) {
    const double dx = double(a.x) - b.x, dy = double(a.y) - b.y;
    return float(std::sqrt(dx * dx + dy * dy));
}

} // namespace

// The working size is always 4:3 or 3:4, whatever the shape of the source, and a square source
// counts as portrait. A source of another shape is therefore stretched, which scaleCornerToSource
// undoes with a separate factor for each axis. Level 3 with a landscape source gives 800 × 600,
// smoothed at 400 × 300.
std::optional<LevelSettings> settingsForLevel(int level, int width, int height) {
    if (level < 1 || level > 3) {
        return std::nullopt;
    }
    const bool landscape = width > height;
    LevelSettings s;
    const int longSide = level == 3 ? 800 : 600, shortSide = level == 3 ? 600 : 450;
    s.workingWidth = landscape ? longSide : shortSide;
    s.workingHeight = landscape ? shortSide : longSide;
    s.smallWidth = landscape ? 400 : 300;
    s.smallHeight = landscape ? 300 : 400;
    s.colourThreshold = level == 3 ? 9 : 10;
    // At level 1 a pixel votes on every second degree, which takes about half the votes of the
    // finer levels.
    s.angleStep = level == 1 ? 2 : 1;
    s.rhoWindow = level == 3 ? 65 : 55;
    return s;
}

// Derives direction and angle from the end points. The direction is a unit vector with dy never
// negative, so both orders of the same two points give the same line. Equal x values, coincident
// points included, count as vertical, which also avoids dividing by zero.
void computeLineOrientation(HoughLine& line) {
    double dx = 0, dy = 1;
    if (line.x2 != line.x1) {
        dx = 1;
        dy = double(line.y2 - line.y1) / double(line.x2 - line.x1);
    }
    const double length = std::sqrt(dx * dx + dy * dy);
    dx /= length, dy /= length;
    if (dy < 0) {
        dx = -dx, dy = -dy;
    }
    line.dx = float(dx), line.dy = float(dy);
    // Degrees with 3.14 for pi, as the line tests are tuned to: a vertical line gets slightly more than 90.
    float angle = float(std::atan2(double(line.dy), double(line.dx)) * 180.0 / 3.14);
    if (angle > 180) {
        angle -= 180;
    }
    // A level line is stored as 180, never as 0. Lines tilted slightly to either side of level
    // still end up near opposite ends of the range, which areLinesParallel allows for.
    if (angle == 0) {
        angle = 180;
    }
    line.angle = angle;
}

// The second test joins the two ends of the angle range: 180 and 10 differ by 170, which is 10
// away from 180, so the lines count as parallel. The wide tolerance leaves room for opposite page
// sides that converge in perspective.
bool areLinesParallel(const HoughLine& a, const HoughLine& b) {
    const float d = std::fabs(a.angle - b.angle);
    return d < 31.5f || std::fabs(d - 180) < 31.5f;
}

bool areLinesPerpendicular(const HoughLine& a, const HoughLine& b) {
    return std::fabs(double(a.dx) * double(b.dx) + double(a.dy) * double(b.dy)) < 0.35;
}

// Treats both lines as endless, so the crossing may lie far outside the picture. s1 and s2 are the
// signed distances of b's ends from a, t1 and t2 their positions along a; interpolating to
// distance 0 gives the crossing. With a from (0,0) to (10,0) and b from (2,-2) to (8,4), s is -2
// and 4, t is 2 and 8, so t = 8 + 4 · (2 - 8) / 6 = 4 and the result is (4,0). Coordinates are cut
// toward zero.
std::optional<cv::Point> intersectLines(const HoughLine& a, const HoughLine& b) {
    if ((a.x1 == a.x2 && a.y1 == a.y2) || (b.x1 == b.x2 && b.y1 == b.y2)) {
        return std::nullopt;
    }
    const float px = float(a.x1), py = float(a.y1);
    float ux = float(a.x2) - px, uy = float(a.y2) - py;
    const float length = std::sqrt(ux * ux + uy * uy);
    ux /= length, uy /= length;
    const float q1x = float(b.x1) - px, q1y = float(b.y1) - py, q2x = float(b.x2) - px, q2y = float(b.y2) - py;
    const float s1 = q1x * -uy + q1y * ux, s2 = q2x * -uy + q2y * ux;
    // Equal distances mean parallel lines, and the division below would be by zero.
    if (s1 == s2) {
        return std::nullopt;
    }
    const float t1 = q1x * ux + q1y * uy, t2 = q2x * ux + q2y * uy;
    const float t = t2 + s2 * (t1 - t2) / (s2 - s1);
    return cv::Point(int(px + t * ux), int(py + t * uy));
}

// Clears the neighbourhood of a found peak so that the next search does not return the same line
// again with a slightly different rho or angle. A rhoWindow of 55 clears 110 rows, from rho - 55
// to rho + 54.
void suppressHoughPeak(HoughLineSet& set, int rho, int theta) {
    set.at(rho, theta) = 0;
    // Near either end of the rho range the cleared rows stop at the accumulator's edge.
    const int first = std::max(0, rho - set.rhoWindow), last = std::min(set.rhoCount - 1, rho + set.rhoWindow - 1);
    for (int r = first; r <= last; ++r) {
        for (int c = theta - set.angleWindow; c <= theta + set.angleWindow; ++c) {
            // Angles wrap round, so a peak at 0 degrees also clears columns just below 360. One
            // correction is enough as long as angleWindow does not exceed 360.
            const int column = c < 0 ? c + 360 : c >= 360 ? c - 360 : c;
            set.at(r, column) = 0;
        }
    }
}

// Each edge pixel votes for the lines through it, written as rho = x · cos(theta) + y ·
// sin(theta), and the strongest peaks become lines that run from border to border. linesToFind is
// counted down to 0 and lines are appended, so a set serves one run. The window, step and line
// count must be set beforehand.
void houghLines(HoughLineSet& set, const cv::Mat& edges) {
    const int W = edges.cols, H = edges.rows;
    const TrigTables& t = trig();
    set.rhoCount = std::int32_t(std::sqrt(double(W) * W + double(H) * H));
    // The peak search below reads theta up to 359, so angleCount has to cover all 360 degrees.
    set.accumulator.assign(std::size_t(set.rhoCount) * std::size_t(set.angleCount), 0);

    for (int y = kBorder; y <= H - kBorder - 1; ++y) {
        const std::uint8_t* row = edges.ptr<std::uint8_t>(y);
        for (int x = kBorder; x < W - kBorder;) {
            if (!row[x]) {
                x += 2; // empty stretches are tested on every other pixel
                continue;
            }
            // The angles for which rho is positive: below theta0 and from theta0 + 181 on.
            float theta0 = float(std::atan2(double(-x), double(y))) * 57.29578f;
            if (theta0 < 0) {
                theta0 += 180;
            }
            // For a pixel at (100,100) theta0 is 135, so it votes for 0 to 134 and from 316 to
            // 359. At the angles between, rho is zero or negative and describes no further line.
            const int t0 = int(std::lround(theta0));
            auto vote = [&](int theta) {
                // The shift removes the 2^20 scale of the tables and rounds down, so a rho
                // slightly below zero becomes -1 and is dropped by the range test.
                const std::int64_t rho = (std::int64_t(t.cosInt[theta]) * x + std::int64_t(t.sinInt[theta]) * y) >> 20;
                if (rho >= 0 && rho < set.rhoCount) {
                    ++set.at(int(rho), theta);
                }
            };
            for (int theta = 0; theta < t0; theta += set.angleStep) {
                vote(theta);
            }
            for (int theta = t0 + 181; theta < 360; theta += set.angleStep) {
                vote(theta);
            }
            x += 1;
        }
    }

    int threshold = -1;
    while (set.linesToFind >= 1) {
        // The largest count; among equals the largest rho, then the largest theta.
        int bestRho = set.rhoCount - 1, bestTheta = 359;
        std::int32_t best = set.at(bestRho, bestTheta);
        for (int rho = set.rhoCount - 1; rho >= 0; --rho) {
            for (int theta = 359; theta >= 0; --theta) {
                if (set.at(rho, theta) > best) {
                    best = set.at(rho, theta), bestRho = rho, bestTheta = theta;
                }
            }
        }
        // The small offset keeps the divisions below finite when the line is exactly level or
        // upright. The smallest nonzero table value is about 0.017, so the sum cannot become zero
        // either.
        const double c = double(t.cosFloat[bestTheta]) + 0.0001, s = double(t.sinFloat[bestTheta]) + 0.0001;
        const float rho = float(bestRho);
        auto clampToBorder = [&](int x, int y, cv::Point& point) {
            if (x < 0) {
                point = cv::Point(0, int(bestRho / s));
            } else if (x >= W) {
                point = cv::Point(W - 1, int(double(rho - float(W - 1) * t.cosFloat[bestTheta]) / s));
            } else {
                point = cv::Point(x, y);
            }
        };
        cv::Point p1, p2;
        // The line is cut at the top and bottom rows, and where that falls outside the picture, at
        // the left or right column instead. For theta 90, rho 200, W 600 and H 450 the first cut
        // lands at x = 2000000 and becomes (599,199), the second is far below 0 and becomes
        // (0,199).
        clampToBorder(int(bestRho / c), 0, p1);
        clampToBorder(int(double(rho - float(H - 1) * t.sinFloat[bestTheta]) / c), H - 1, p2);
        // The threshold follows the first three peaks and then stays at the value of the third. If
        // that one has 500 votes, lines from the fifth on need more than 150. The first four are
        // kept regardless, because a quadrilateral needs four.
        if (set.lines.size() < 3) {
            threshold = best / 2 - 100;
        }
        if (best > threshold || set.lines.size() < 4) {
            if (p2.x < p1.x) {
                std::swap(p1, p2);
            }
            set.lines.push_back(lineThrough(p1.x, p1.y, p2.x, p2.y));
        }
        suppressHoughPeak(set, bestRho, bestTheta);
        --set.linesToFind;
    }
}

// Tries the three ways to split four lines into two opposite pairs; in each, opposite lines must
// be parallel and all four neighbouring pairs perpendicular. The first split that fits wins, and
// the candidate is left unchanged when none does.
bool quadFromLines(const HoughLine& l1, const HoughLine& l2, const HoughLine& l3, const HoughLine& l4,
                   QuadCandidate& candidate) {
    const HoughLine *a = nullptr, *b = nullptr, *e = nullptr, *f = nullptr;
    auto par = areLinesParallel;
    auto perp = areLinesPerpendicular;
    if (par(l1, l2) && par(l3, l4) && perp(l1, l3) && perp(l2, l4) && perp(l1, l4) && perp(l2, l3)) {
        a = &l1, b = &l2, e = &l3, f = &l4;
    } else if (par(l1, l3) && par(l2, l4) && perp(l1, l4) && perp(l1, l2) && perp(l3, l4) && perp(l3, l2)) {
        a = &l1, b = &l3, e = &l2, f = &l4;
    } else if (par(l1, l4) && par(l2, l3) && perp(l1, l3) && perp(l4, l2) && perp(l1, l2) && perp(l4, l3)) {
        a = &l1, b = &l4, e = &l2, f = &l3;
    } else {
        return false;
    }
    candidate.corners.clear();
    // The corners come out pair by pair, not in a ring round the outline, which is why
    // orderQuadCorners has to follow.
    for (auto [x, y] : {std::pair{a, e}, std::pair{a, f}, std::pair{b, e}, std::pair{b, f}}) {
        candidate.corners.push_back(intersectLines(*x, *y).value_or(cv::Point(0, 0)));
    }
    // Four right angles add up to 360 and give an error of 0. Two upright lines at 90 with level
    // ones at 10 and 175 give 80 + 85 + 80 + 85 = 330, an error of about 30.
    candidate.angleError = std::fabs(360 - (std::fabs(a->angle - e->angle) + std::fabs(a->angle - f->angle) +
                                            std::fabs(b->angle - e->angle) + std::fabs(b->angle - f->angle)));
    return true;
}

// Takes the two leftmost corners as the left side and the two rightmost as the right side, then
// splits each by y, where the smaller is the top. With (50,40), (500,60), (40,400), (520,420) and
// width 600 the order is 1, 3, 0, 2: top right, bottom right, top left, bottom left.
void orderQuadCorners(QuadCandidate& candidate, int width) {
    const auto& p = candidate.corners;
    const int n = int(p.size());
    int a = -1, b = -1, c = -1, d = -1;
    for (int i = 0; i < n; ++i) {
        if (p[i].x < width && (a < 0 || p[i].x < p[a].x)) {
            a = i;
        }
    }
    for (int i = 0; a >= 0 && i < n; ++i) {
        if (i != a && p[i].x < width && p[i].x >= p[a].x && (b < 0 || p[i].x < p[b].x)) {
            b = i;
        }
    }
    for (int i = 0; i < n; ++i) {
        if (p[i].x > 0 && (c < 0 || p[i].x > p[c].x)) {
            c = i;
        }
    }
    for (int i = 0; c >= 0 && i < n; ++i) {
        if (i != c && p[i].x > 0 && p[i].x <= p[c].x && (d < 0 || p[i].x > p[d].x)) {
            d = i;
        }
    }
    // Fewer than two corners left of the right border, or fewer than two right of x = 0, leave the
    // order untouched. The caller recognises an unset order by an entry of -1.
    if (a < 0 || b < 0 || c < 0 || d < 0) {
        return;
    }
    const int topLeft = p[a].y < p[b].y ? a : b, bottomLeft = topLeft == a ? b : a;
    const int topRight = p[c].y < p[d].y ? c : d, bottomRight = topRight == c ? d : c;
    candidate.order = {topRight, bottomRight, topLeft, bottomLeft};
}

// Measures from r to the segment p–q, not to the endless line. For p (0,0), q (10,0) and r (4,3)
// the cross product is -30 and the squared length 100, so the result is 900 / 100 = 9. If the foot
// of the perpendicular lies beyond an end, or p equals q, the nearer end counts.
float pointSegmentDistanceSquared(cv::Point p, cv::Point q, cv::Point r) {
    const std::int64_t dx = q.x - p.x, dy = q.y - p.y, ex = r.x - p.x, ey = r.y - p.y;
    const std::int64_t dot = dx * ex + dy * ey, dd = dx * dx + dy * dy;
    if (dd > 0 && dot >= 0 && dot <= dd) {
        const std::int64_t cross = dy * ex - ey * dx;
        return float(double(cross) * double(cross) / double(dd));
    }
    const std::int64_t fx = r.x - q.x, fy = r.y - q.y;
    return float(std::min(ex * ex + ey * ey, fx * fx + fy * fy));
}

// Height is the mean distance of the two top corners from the bottom side, width that of the two
// left corners from the right side. A 300 × 200 upright rectangle gets aspect 0.667 and size
// 60000. The corner order must be complete, as its entries are used as indices.
void measureQuad(QuadCandidate& candidate) {
    const auto& p = candidate.corners;
    const cv::Point tr = p[candidate.order[0]], br = p[candidate.order[1]], tl = p[candidate.order[2]],
                    bl = p[candidate.order[3]];
    const float height =
        (std::sqrt(pointSegmentDistanceSquared(bl, br, tl)) + std::sqrt(pointSegmentDistanceSquared(bl, br, tr))) / 2;
    const float width =
        (std::sqrt(pointSegmentDistanceSquared(tr, br, tl)) + std::sqrt(pointSegmentDistanceSquared(tr, br, bl))) / 2;
    const float longer = std::max(height, width);
    candidate.aspect = longer > 0 ? std::min(height, width) / longer : 0;
    candidate.size = std::int32_t(height * width);
}

// The size is in working pixels, so the same limit is about 5.6 percent of a 450 × 600 picture but
// 3.1 percent at level 3. The aspect is the shorter over the longer extent, so it rejects narrow
// strips.
bool isPlausiblePage(const QuadCandidate& candidate) {
    return candidate.size >= 15000 && candidate.aspect >= 0.35f && candidate.aspect <= 1.0f;
}

// Counts the edge pixels close to each side and compares them with the length of the side inside
// the picture. Three supported sides out of four are enough, so one side may be hidden or faint.
// Every pixel of the edge map is visited, which makes this the costly test of a candidate.
bool scoreQuadEdgeSupport(QuadCandidate& candidate, const cv::Mat& edges) {
    const int W = edges.cols, H = edges.rows;
    const auto& p = candidate.corners;
    const cv::Point tr = p[candidate.order[0]], br = p[candidate.order[1]], tl = p[candidate.order[2]],
                    bl = p[candidate.order[3]];
    // Sides: top, right, bottom, left.
    const cv::Point from[4] = {tl, tr, br, bl}, to[4] = {tr, br, bl, tl};
    int count[4] = {0, 0, 0, 0};
    for (int y = kBorder; y <= H - kBorder - 1; ++y) {
        const std::uint8_t* row = edges.ptr<std::uint8_t>(y);
        for (int x = kBorder; x <= W - kBorder - 1; ++x) {
            if (row[x]) {
                for (int side = 0; side < 4; ++side) {
                    // 4.41 is 2.1 squared, so a pixel counts within 2.1 pixels of a side. One near
                    // a corner can count for both sides that meet there.
                    if (pointSegmentDistanceSquared(from[side], to[side], cv::Point(x, y)) < 4.41f) {
                        ++count[side];
                    }
                }
            }
        }
    }
    int top = int(distance(tl, tr)), left = int(distance(tl, bl)), right = int(distance(tr, br)),
        bottom = int(distance(br, bl));

    // The parts of the sides that lie outside the picture cannot be backed by edges.
    const HoughLine leftBorder = lineThrough(0, 0, 0, H), topBorder = lineThrough(0, 0, W, 0),
                    rightBorder = lineThrough(W, 0, W, H), bottomBorder = lineThrough(0, H, W, H);
    const HoughLine topSide = lineThrough(tl.x, tl.y, tr.x, tr.y), rightSide = lineThrough(tr.x, tr.y, br.x, br.y),
                    bottomSide = lineThrough(br.x, br.y, bl.x, bl.y), leftSide = lineThrough(bl.x, bl.y, tl.x, tl.y);
    // The distance from an outside corner to where its side crosses the border (0 when they do not cross).
    auto reach = [](cv::Point corner, const HoughLine& side, const HoughLine& border) {
        const auto crossing = intersectLines(side, border);
        return crossing ? distance(corner, *crossing) : 0.0f;
    };
    auto cut = [&](cv::Point corner, const HoughLine& side, const HoughLine& border) {
        return int(reach(corner, side, border));
    };
    // Corners come from extended lines and can lie outside the picture. The checks are
    // independent, so a corner beyond two borders is corrected for each in turn.
    if (tl.x < 0) {
        const int d = cut(tl, leftSide, leftBorder);
        top -= d, left -= d;
    }
    if (tl.y < 0) {
        const int d = cut(tl, topSide, topBorder);
        top -= d, left -= d;
    }
    if (tr.x > W) {
        const int d = cut(tr, rightSide, rightBorder);
        top -= d, right -= d;
    }
    if (tr.y < 0) {
        top -= cut(tr, topSide, topBorder);
        right = int(float(right) - reach(tr, rightSide, topBorder));
    }
    if (br.x > W) {
        const int d = cut(br, rightSide, rightBorder);
        bottom -= d, right -= d;
    }
    if (br.y > H) {
        const int d = cut(br, bottomSide, bottomBorder);
        bottom -= d, right -= d;
    }
    if (bl.x < 0) {
        left -= cut(bl, leftSide, leftBorder);
        bottom -= cut(bl, bottomSide, leftBorder);
    }
    if (bl.y > H) {
        const int d = cut(bl, bottomSide, bottomBorder);
        bottom -= d, left -= d;
    }
    candidate.support = 0;
    for (auto [n, length] : {std::pair{count[3], left}, std::pair{count[2], bottom}, std::pair{count[0], top},
                             std::pair{count[1], right}}) {
        // A visible length of 300 needs more than 330 pixels. That is reachable because the edge
        // map draws a sharp border about two pixels wide.
        if (float(n) > 1.1f * float(length)) {
            ++candidate.support;
        }
    }
    return candidate.support > 2;
}

// Each axis has its own factor: from 600 × 450 to a source of 3000 × 1800 the factors are 5 and 4,
// and (100,100) becomes (500,400).
cv::Point scaleCornerToSource(cv::Point corner, int sourceWidth, int sourceHeight, int workingWidth,
                              int workingHeight) {
    const float sx = float(sourceWidth) / float(workingWidth), sy = float(sourceHeight) / float(workingHeight);
    return cv::Point(int(float(corner.x) * sx), int(float(corner.y) * sy));
}

// Returns the corners in source pixels, y down, as top left, top right, bottom left, bottom right,
// or an empty list when the level is out of range or no candidate holds. The source must have four
// 8-bit channels, since pixels are read in steps of four bytes.
std::vector<cv::Point> findPageCorners(const cv::Mat& source, int level) {
    const auto settings = settingsForLevel(level, source.cols, source.rows);
    if (!settings) {
        std::fputs("aLevelPrecision should be 1, 2, 3\n", stderr);
        return {};
    }
    const int W = settings->workingWidth, H = settings->workingHeight, T = settings->colourThreshold;

    // Smoothed at a still smaller size, then brought to the working size.
    cv::Mat colour;
    {
        cv::Mat small, filtered;
        cv::resize(source, small, cv::Size(settings->smallWidth, settings->smallHeight), 0, 0, cv::INTER_NEAREST);
        // A median removes small detail such as thin strokes yet keeps long borders sharp, so
        // fewer false edges reach the vote.
        cv::medianBlur(small, filtered, 9);
        cv::resize(filtered, colour, cv::Size(W, H), 0, 0, cv::INTER_NEAREST);
    }

    // Edges: a colour step of more than T two pixels down or to the right marks a small cross.
    cv::Mat edges = cv::Mat::zeros(H, W, CV_8UC1);
    if (H >= 11 && W >= 11) {
        // The border leaves room for the comparison two pixels ahead and for the cross drawn round
        // each pixel.
        for (int y = kBorder; y <= H - kBorder - 1; ++y) {
            const std::uint8_t* row = colour.ptr<std::uint8_t>(y);
            const std::uint8_t* below = colour.ptr<std::uint8_t>(y + 2);
            for (int x = kBorder; x <= W - kBorder - 1; ++x) {
                const std::uint8_t* i = row + 4 * x;
                const std::uint8_t* down = below + 4 * x;
                const std::uint8_t* right = row + 4 * (x + 2);
                bool edge = false;
                // The fourth channel is ignored, and as any one channel is enough, red and blue
                // may be in either order.
                for (int c = 0; c < 3 && !edge; ++c) {
                    edge = std::abs(int(i[c]) - int(down[c])) > T;
                }
                for (int c = 2; c >= 0 && !edge; --c) {
                    edge = std::abs(int(i[c]) - int(right[c])) > T;
                }
                if (edge) {
                    edges.at<std::uint8_t>(y, x) = 255;
                    edges.at<std::uint8_t>(y, x + 1) = 255;
                    edges.at<std::uint8_t>(y, x - 1) = 255;
                    edges.at<std::uint8_t>(y + 1, x) = 255;
                    edges.at<std::uint8_t>(y - 1, x) = 255;
                }
            }
        }
    }
    // Keeps a pixel only if its four neighbours are marked too, which shrinks the crosses but
    // closes small gaps between them. A sharp step between columns 9 and 10 triggers at 8 and 9,
    // the crosses widen that to 7 to 10, and erosion brings it back to 8 and 9.
    cv::erode(edges, edges, cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3), cv::Point(1, 1)));

    HoughLineSet set;
    set.rhoWindow = settings->rhoWindow;
    set.angleStep = settings->angleStep;
    houghLines(set, edges);
    // quadFromLines compares angles and directions, which houghLines does not fill in.
    for (HoughLine& line : set.lines) {
        computeLineOrientation(line);
    }

    std::int32_t bestSize = 0, bestSupport = 0;
    float bestAngleError = 1000.0f;
    std::vector<QuadCandidate> quads;
    std::vector<cv::Point> result;
    const auto& lines = set.lines;
    const std::size_t n = lines.size();
    // The rising indices visit each set of four lines once; ten lines make 210 sets.
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            for (std::size_t k = j + 1; k < n; ++k) {
                for (std::size_t l = k + 1; l < n; ++l) {
                    QuadCandidate candidate;
                    if (!quadFromLines(lines[i], lines[j], lines[k], lines[l], candidate)) {
                        continue;
                    }
                    orderQuadCorners(candidate, W);
                    // Corners that cannot be ordered cannot be measured.
                    if (std::find(candidate.order.begin(), candidate.order.end(), -1) != candidate.order.end()) {
                        continue;
                    }
                    // The cheap geometric tests come first so that few candidates reach the scan
                    // of the edge map.
                    measureQuad(candidate);
                    if (!isPlausiblePage(candidate)) {
                        continue;
                    }
                    const bool passes = scoreQuadEdgeSupport(candidate, edges);
                    // A later candidate wins only if it is larger, has no fewer supported sides
                    // and its angle error is less than 10.1 above that of the current best. After
                    // one of size 50000 with error 4, one of 70000 is taken at 14 but not at 15.
                    // As each winner sets the new limits, the outcome depends on the order of the
                    // lines.
                    if (candidate.support < bestSupport || candidate.size <= bestSize || !passes ||
                        candidate.angleError >= bestAngleError + 10.1f) {
                        continue;
                    }
                    bestSize = candidate.size;
                    bestSupport = candidate.support;
                    bestAngleError = candidate.angleError;
                    result.clear();
                    for (int index : {candidate.order[2], candidate.order[0], candidate.order[3], candidate.order[1]}) {
                        result.push_back(
                            scaleCornerToSource(candidate.corners[std::size_t(index)], source.cols, source.rows, W, H));
                    }
                    quads.push_back(std::move(candidate));
                }
            }
        }
    }
    if (!result.empty()) {
        EXLogVerbose("END Corners");
        for (std::size_t c = 0; c < result.size(); ++c) {
            EXLogVerbose("Corner %zu:%d,%d", c, result[c].x, result[c].y);
        }
    }
    return result;
}

} // namespace mxstill

// Type 1 uses the rectangle detector, type 0 the search above, and another type returns false. The
// array needs room for four points and is written only on success. Type 1 fills it as bottom left,
// bottom right, top right, top left; type 0 keeps the order of findPageCorners.
bool MXPageDetector::detectPageCorners(gfx::Point* corners, int type, int precision, MXImageAdapter* image) {
    if (type == 1) {
        MX_RAISE_ARG_IF(corners == nullptr, "corners == NULL");
        const auto feature =
            cif::detectRectangle(image->CIImage(), precision == 0 ? cif::RectangleDetectorAccuracy::Low
                                                                  : cif::RectangleDetectorAccuracy::High);
        if (!feature) {
            return false;
        }
        corners[0] = feature->bottomLeft;
        corners[1] = feature->bottomRight;
        corners[2] = feature->topRight;
        corners[3] = feature->topLeft;
        return true;
    }
    if (type != 0) {
        MX_RAISE_ARG_IF(corners == nullptr, "corners == NULL");
        return false;
    }
    // The search steps through pixels four bytes at a time, so other formats are refused before
    // the pixels are touched.
    MX_RAISE_ARG_IF(image->format() != kMXImageFormat_32RGBA && image->format() != kMXImageFormat_32BGRA,
                    "image.format != kMXImageFormat_32RGBA && image.format != kMXImageFormat_32BGRA");
    MX_RAISE_ARG_IF(corners == nullptr, "corners == NULL");
    IplImage header;
    if (!image->getSharedIplImage(&header)) {
        return false;
    }
    // The matrix is only a view of the image's own pixels, which the search reads without
    // changing. Precision 0 to 2 maps to level 1 to 3; other values give an empty list and so
    // false.
    const std::vector<cv::Point> found = mxstill::findPageCorners(cv::cvarrToMat(&header), precision + 1);
    if (found.size() < 4) {
        return false;
    }
    const int imageHeight = int(image->height());
    for (int k = 0; k < 4; ++k) {
        // Moves the origin from the top to the bottom: in an image 3000 high, y = 400 becomes
        // 2600.
        corners[k] = gfx::Point{double(found[k].x), double(imageHeight - found[k].y)};
    }
    return true;
}
