// VDPathGenerator: turns the touch samples of one pen stroke into a closed outline whose half-width follows the
// speed, the pressure, the pen's altitude and whether a stylus or a finger drew it, with round or tapered ends.
// The work is incremental: cross-sections and the outline of the early part of a long stroke are kept, so that a
// request recomputes only the last stretch. Geometry is in the coordinates of the samples; times in seconds.
// One stroke at a time, used from one thread (the canvas view's main thread); nothing is locked.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "Foundation/Value.h"
#include "Graphics/Path.h"
#include "VDPathDelta.h"

// Bits of VDInputPoint::estimatedProperties: the touch properties the platform will still deliver later.
enum VDEstimatedProperty : int64_t {
    VDEstimatedPropertyForce = 1 << 0,
    VDEstimatedPropertyAzimuth = 1 << 1,
    VDEstimatedPropertyAltitude = 1 << 2,
    VDEstimatedPropertyLocation = 1 << 3,
};

// One touch sample as the caller hands it in.
struct VDInputPoint {
    gfx::Point position;
    double time = 0;
    double pressure = 0;      // 1.0 is an average touch
    double altitudeAngle = 0; // 0 flat on the surface, pi/2 upright; finger touches pass 0.9
    double azimuthAngle = 0;  // carried, not used by the outline
    bool isStylus = false;
    bool coalesced = false; // carried, not used by the outline
    bool predicted = false; // replaced by the next real sample
    int64_t estimationIndex = 0;
    int64_t estimatedProperties = 0;
};

namespace vindel {

// One stored sample, linked to the next stored one.
struct InputPoint {
    double time = 0;
    gfx::Point position;
    double pressure = 0;
    double altitude = 0;
    double timeToNext = 0;
    gfx::Point deltaToNext;
    double distanceToNext = 0;
    double length = 0; // cumulative stroke length at this sample
    uint8_t stylus = 0;
    uint64_t estimatedProperties = 0;
};

// One cross-section of the outline at a chosen sample. On the two end slices point, north and south are the tip
// and handle is the normal; on inner slices handle is the tangent.
struct PathSlice {
    gfx::Point point;
    gfx::Point center;
    gfx::Point north;
    gfx::Point south;
    gfx::Point handle;
    gfx::Point normal; // zero on end slices
    gfx::Point inDirection;
    gfx::Point outDirection;
    gfx::Point inNormal;
    gfx::Point outNormal;
    gfx::Point circleCenter; // circle through this centre and its neighbours'
    double length = 0;
    double radius = 0;
    double circleRadius = 0;
    double pressureFactor = 0; // diagnostic only
    float cosa = 1;
    float sina = 0;
    bool hasCircle = false;
};

} // namespace vindel

// The outline options; each default is what an absent setting means.
struct VDPathGeneratorOptions {
    float strokeWidth = 8;
    float minimumStrokeWidth = 0;
    std::optional<float> maximumStrokeWidth; // absent: no limit
    float inflectionSpeed = 200;             // speed (units per second) at which strokes start to thin
    double speedSensitivity = 1.0;
    double pressureSensitivity = 1.0;
    double angleSensitivity = 1.0;
    bool reverseSpeedEffect = false; // fast strokes get wider
    bool enableTipThinning = false;  // fast starts and ends become sharp points
    bool generateDelta = false;      // fill lastPathDelta
};

class VDPathGenerator {
public:
    VDPathGenerator() { reset(); }

    // Starts a new stroke: forgets every sample and both caches. lastPathDelta stays.
    void reset();
    // Stores a sample. A sample no more than 0.0001 s or 0.0001 units past its predecessor is ignored. A real
    // sample replaces the predicted ones stored after the last real sample.
    void addPoint(const VDInputPoint& point);
    // Takes the late force and altitude of a sample stored with the same estimation index, for the properties
    // the stored sample still had estimated and the update no longer has.
    void updatePoint(const VDInputPoint& point);
    // The closed outline of all samples stored so far; nullopt when there are none. Sets lastPathDelta.
    std::optional<gfx::Path> bezierPathWithOptions(const VDPathGeneratorOptions& options);

    const std::optional<VDPathDelta>& lastPathDelta() const { return lastPathDelta_; }
    void setLastPathDelta(std::optional<VDPathDelta> delta) { lastPathDelta_ = std::move(delta); }

    // The altitude and stylus factor of one sample; the canvas view scales its cursor with it.
    static double thicknessScalingForPoint(const VDInputPoint& point, const VDPathGeneratorOptions& options);

    // A sample as a dictionary: "position" (the point as the string "{x, y}"), "time", "pressure", "altitude",
    // "azimuth" and "stylus". The coalesced and predicted flags and the estimation fields are left out and read
    // back as zero; missing or malformed entries read as zero too.
    static fnd::Dictionary dictionaryFromInputPoint(const VDInputPoint& point);
    static VDInputPoint inputPointFromDictionary(const fnd::Dictionary& dictionary);

    // A copy of `existing` continued by `delta`, or a copy of `delta` when there is no existing path.
    static gfx::Path appendDelta(const gfx::Path& delta, const std::optional<gfx::Path>& existing);
    // The closed outline: the north side (base, then cap) followed by the south side run backwards; nullopt when
    // both caps are absent.
    static std::optional<gfx::Path> mergedPathWithBases(const std::optional<gfx::Path>& northBase,
                                                        const std::optional<gfx::Path>& southBase,
                                                        const std::optional<gfx::Path>& northCap,
                                                        const std::optional<gfx::Path>& southCap);

    // Read access for inspection and tests.
    const std::vector<vindel::InputPoint>& inputPoints() const { return inputPoints_; }
    double pathLength() const { return pathLength_; }
    int predictedCursor() const { return predictedCursor_; }
    // The slices of the latest outline request.
    const std::vector<vindel::PathSlice>& lastSlices() const { return lastSlices_; }
    bool sliceCacheValid() const { return cache_.valid; }
    bool pathCacheValid() const { return pathCache_.valid; }

private:
    struct SliceCache {
        std::vector<vindel::PathSlice> slices;
        int pi = 0, i = 0, ni = 0;
        bool valid = false;
        double firstSpeedMod = 1.0;
    };
    struct PathCache {
        gfx::Path northPath, southPath;
        gfx::Path southPathReversed; // kept with southPath, so a request reverses only the south cap

        int i = 0;
        bool valid = false;
    };

    std::vector<vindel::InputPoint> inputPoints_;
    std::unordered_map<int64_t, size_t> estimationIndexMap_;
    double pathLength_ = 0;
    int predictedCursor_ = 0;
    SliceCache cache_;
    PathCache pathCache_;
    std::optional<VDPathDelta> lastPathDelta_;
    std::vector<vindel::PathSlice> lastSlices_;
};
