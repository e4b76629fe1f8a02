/*
 * Computes a signed distance map in a private float buffer that is copied to the caller only when
 * everything succeeded. initialiseBand writes the distances of the pixels that touch the 50 %
 * contour and queues their neighbours in two heaps, one per side; two marches then run in turn on
 * the same solver, which is given the heap of its side before each. Heaps, band and solver share
 * one cell map, whose states tell settled, queued and untouched pixels apart. A failing step skips
 * the later ones but not the release of the structures.
 */
#include "MXDistanceMapFastMarching.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "EXDebug.h"
#include "FMFastMarching.h"

namespace {

// Sub-pixel distances of the pixels next to the contour, marked accepted on their side; every other pixel
// starts at +stop or -stop. Then every far neighbour of the band becomes a trial of its side.
bool initialiseBand(FMFastMarching* solver, const std::uint8_t* source, std::uint32_t width, std::uint32_t height,
                    float pixelLength, float stop, FMBandHeap* negativeHeap, FMBandHeap* positiveHeap) {
    float* values = solver->distances->values;
    FMBandArray* band = FMBandArrayCreate(0, solver->cellMap);
    if (!band) {
        FMAssertHook();
        solver->failure = {"band != NULL", "Array Allocation", __FILE__, __LINE__};
        return false;
    }
    bool ok = true;
    for (std::uint32_t y = 0; y < height && ok; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t p = y * width + x;
            // No grey level lands on zero, because half of 255 is not whole: 127 gives about
            // -0.002 and 128 about +0.002. A crossing fraction is therefore above 0, and dividing
            // by its square below is defined.
            const double v = source[p] / 255.0 - 0.5;
            const bool positive = v >= 0;
            // The fraction of the step towards q at which the grey level crosses one half.
            auto crossing = [&](std::uint32_t q, double& f) {
                const double vq = source[q] / 255.0 - 0.5;
                if ((vq >= 0) != positive) {
                    // Linear interpolation between the two pixel centres: 200 beside 100 gives
                    // 0.725 of a step. When both neighbours on an axis lie across the contour, the
                    // nearer crossing wins.
                    const double fq = std::fabs(v) / (std::fabs(v) + std::fabs(vq));
                    if (f < 0 || fq < f) {
                        f = fq;
                    }
                }
            };
            double fx = -1, fy = -1;
            if (x > 0) {
                crossing(p - 1, fx);
            }
            if (x + 1 < width) {
                crossing(p + 1, fx);
            }
            if (y > 0) {
                crossing(p - width, fy);
            }
            if (y + 1 < height) {
                crossing(p + width, fy);
            }
            // Only direct neighbours count: a pixel with just a diagonal neighbour across the
            // contour stays far and is left to the march.
            if (fx < 0 && fy < 0) {
                values[p] = positive ? stop : -stop;
                continue;
            }
            double s = 0;
            if (fx >= 0) {
                s += 1 / (fx * fx);
            }
            if (fy >= 0) {
                s += 1 / (fy * fy);
            }
            // Distance from the pixel centre to the straight line through the crossings on the two
            // axes: 0.5 on both gives sqrt(1 / 8) = 0.354. With a crossing on one axis alone it is
            // that fraction.
            const double d = std::sqrt(1 / s);
            const float value = float((positive ? d : -d) / pixelLength);
            values[p] = value;
            band->stateTag = positive ? kFMCellAcceptedPositive : kFMCellAcceptedNegative;
            if (!FMBandArrayAppend(band, std::int32_t(p), value, &solver->failure)) {
                ok = false;
                break;
            }
        }
    }
    negativeHeap->inTag = kFMCellTrial;
    positiveHeap->inTag = kFMCellTrial;
    FMCell* cells = solver->cellMap->cells;
    for (std::uint32_t i = 0; i < band->count && ok; ++i) {
        const auto p = std::uint32_t(band->entries[i].cell);
        const bool negative = FMCellGetState(cells[p]) == kFMCellAcceptedNegative;
        FMBandHeap* heap = negative ? negativeHeap : positiveHeap;
        const std::uint32_t x = p % width, y = p / width;
        const std::int32_t neighbours[4] = {x > 0 ? std::int32_t(p - 1) : -1, x + 1 < width ? std::int32_t(p + 1) : -1,
                                            y > 0 ? std::int32_t(p - width) : -1,
                                            y + 1 < height ? std::int32_t(p + width) : -1};
        for (std::int32_t q : neighbours) {
            // A far pixel has no direct neighbour on the other side, or it would be in the band,
            // so whichever band pixel finds it first leads to the right heap. The state test also
            // keeps queued pixels from entering twice.
            if (q >= 0 && FMCellGetState(cells[q]) == kFMCellFar &&
                !FMFastMarchingAddTrial(solver, heap, q, negative)) {
                ok = false;
                break;
            }
        }
    }
    FMBandArrayDestroy(band);
    return ok;
}

} // namespace

bool MXDistanceMapFastMarching(const std::uint8_t* source, std::uint32_t width, std::uint32_t height,
                               float* destination, float pixelLength, float stop, std::string* failure) {
    const std::size_t count = std::size_t(width) * height;
    if (count == 0) {
        return true;
    }
    // The march writes as it goes; the destination only receives a finished map.
    std::vector<float> values(count);
    FMDistanceHolder holder{values.data(), count};
    // Cells are numbered with signed 32-bit integers, so the caller must ensure that count fits,
    // as processFastMarching in the maker does.
    FMFastMarching* solver =
        FMFastMarchingCreate(2, std::int32_t(width), std::int32_t(height), 1, 1, std::int32_t(width),
                             std::int32_t(count), false, nullptr, true, &holder, 1.0f, 1.0f, 1.0f);
    if (!solver) {
        if (failure) {
            *failure = "Solver Allocation";
        }
        return false;
    }
    solver->speedMode = kFMSpeedConstant;
    // One pixel of travel then adds 1 / pixelLength, the unit of the band values: with 0.5, a
    // straight edge half a pixel away is stored as 1 and the next pixel out as 3.
    solver->constantSpeed = pixelLength;
    FMBandHeap* negativeHeap = FMBandHeapCreate(0, 0, solver->cellMap);
    FMBandHeap* positiveHeap = FMBandHeapCreate(0, 1, solver->cellMap);
    bool ok = negativeHeap && positiveHeap;
    if (!ok) {
        solver->failure = {"heap != NULL", "Heap Allocation", __FILE__, __LINE__};
    }
    ok = ok && initialiseBand(solver, source, width, height, pixelLength, stop, negativeHeap, positiveHeap);
    if (ok) {
        FMFastMarchingSetHeap(solver, negativeHeap);
        ok = FMFastMarchingMarch(solver, stop);
    }
    if (ok) {
        FMFastMarchingSetHeap(solver, positiveHeap);
        ok = FMFastMarchingMarch(solver, stop);
    }
    if (!ok && failure) {
        const FMFailure& f = solver->failure;
        *failure = ex_format("Condition <%s> not verified (%s), %s:%d", f.condition ? f.condition : "",
                             f.message ? f.message : "", f.file ? f.file : "", f.line);
    }
    FMFastMarchingSetHeap(solver, nullptr);
    FMBandHeapDestroy(negativeHeap);
    FMBandHeapDestroy(positiveHeap);
    FMFastMarchingDestroy(solver);
    if (ok) {
        std::memcpy(destination, values.data(), count * sizeof(float));
    }
    return ok;
}
