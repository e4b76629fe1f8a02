/*
 * Spreads distances outwards from accepted cells, one side of zero at a time. The march takes the
 * root of the heap, accepts its cell, then solves each neighbour that is not yet accepted and
 * pushes it or re-orders its entry. The cell map ties the parts together: its state decides which
 * neighbours feed a solution, and its position leads back to the heap entry. The distance array
 * and the heap hold the same value for a queued cell, so both are written together. The caller
 * therefore has to seed accepted cells and a heap on the same cell map before marching.
 */
#include "FMFastMarching.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace {

inline bool isAccepted(std::uint32_t state) {
    return (state & 2u) != 0;
}

// Returns false so that callers can report and leave in one statement. A failure already recorded
// is kept, with its message serving as the sign that one exists.
bool fail(FMFastMarching* solver, const char* condition, const char* message, int line) {
    FMAssertHook();
    if (!solver->failure.message) {
        solver->failure = {condition, message, __FILE__, line};
    }
    return false;
}

// Buffers are indexed by the same cell number as the distances, and 8-bit speeds are used
// unscaled, from 0 to 255. Unit mode, unknown modes and a missing function give 1.
float speedOf(const FMFastMarching* solver, std::int32_t cell) {
    switch (solver->speedMode) {
    case kFMSpeedBuffer8:
        return float(static_cast<const std::uint8_t*>(solver->speedSource)[cell]);
    case kFMSpeedBufferF:
        return static_cast<const float*>(solver->speedSource)[cell];
    case kFMSpeedConstant:
        return solver->constantSpeed;
    case kFMSpeedFunction:
        return solver->speedFunction ? solver->speedFunction(cell) : 1.0f;
    default:
        return 1.0f;
    }
}

// The coordinate of `cell` along `axis`.
inline std::int32_t coordinate(const FMFastMarching* solver, std::int32_t cell, int axis) {
    // Relies on packed strides. With size 10 x 8 and strides 1 and 10, cell 37 gives x = 37 % 10 =
    // 7 and y = (37 / 10) % 8 = 3.
    return (cell / solver->stride[axis]) % solver->size[axis];
}

// Magnitude of the upwind solution of sum_i ((u - m_i) / h_i)^2 = 1 / F^2 over the axes with a value, taking
// axes in increasing order of their magnitude while the solution stays above the next one.
float upwindMagnitude(const float* magnitudes, const float* spacings, int count, float speed) {
    int order[3] = {0, 1, 2};
    for (int i = 1; i < count; ++i) { // at most three axes: insertion sort
        for (int j = i; j > 0 && magnitudes[order[j]] < magnitudes[order[j - 1]]; --j) {
            std::swap(order[j], order[j - 1]);
        }
    }
    const double rhs = 1.0 / (double(speed) * speed);
    // The answer for the nearest axis alone. It stands if rounding makes the first discriminant
    // negative, and count must be at least 1 for it to be meaningful.
    double u = magnitudes[order[0]] + spacings[order[0]] / speed;
    double sw = 0, swm = 0, swmm = 0;
    for (int k = 0; k < count; ++k) {
        const double m = magnitudes[order[k]];
        // An axis whose neighbour is not below the current solution cannot have contributed to it,
        // and since the axes are sorted, neither can the later ones.
        if (k > 0 && u <= m) {
            break;
        }
        // The sums hold the quadratic sw u^2 - 2 swm u + swmm = 1 / F^2, so each axis only adds
        // its terms. Magnitudes 1 and 1.5 with spacings 1 and 2 at speed 1 give u = 2 first; 2 >
        // 1.5 admits the second axis, and the sums 1.25, 1.375 and 1.5625 lower u to about 1.972.
        const double w = 1.0 / (double(spacings[order[k]]) * spacings[order[k]]);
        sw += w;
        swm += w * m;
        swmm += w * m * m;
        const double b = -2 * swm, c = swmm - rhs;
        const double disc = b * b - 4 * sw * c;
        if (disc < 0) {
            break;
        }
        // The larger root is the one that lies beyond the neighbours, where the front arrives
        // after them.
        u = (-b + std::sqrt(disc)) / (2 * sw);
    }
    return float(u);
}

} // namespace

// Any dimension count other than 3 is treated as 2, yet three spacings are read in both cases.
// Spacings are compared exactly, so the slightest difference selects the general solution in
// FMFastMarchingSolve.
void FMGridComputeMetric(FMGridMetric* metric, std::int32_t dimensions, const float spacing[3]) {
    const int n = dimensions == 3 ? 3 : 2;
    metric->anisotropic = 0;
    for (int i = 1; i < n; ++i) {
        if (spacing[i] != spacing[0]) {
            metric->anisotropic = 1;
        }
    }
    for (int i = 0; i < 3; ++i) {
        metric->squared[i] = spacing[i] * spacing[i];
    }
    metric->termSum = 0;
    metric->spacingProduct = 1;
    for (int i = 0; i < 3; ++i) {
        if (n == 3) {
            // Spacings 1, 2, 3 have squares 1, 4, 9 and give terms 36, 9, 4, with sum 49 and
            // spacing product 6.
            metric->term[i] = metric->squared[(i + 1) % 3] * metric->squared[(i + 2) % 3];
        } else {
            metric->term[i] = i < 2 ? metric->squared[i] : 0.0f;
        }
        if (i < n) {
            metric->termSum += metric->term[i];
            metric->spacingProduct *= spacing[i];
        }
    }
}

FMFastMarching* FMFastMarchingCreate(std::int32_t dimensions, std::int32_t sizeX, std::int32_t sizeY,
                                     std::int32_t sizeZ, std::int32_t strideX, std::int32_t strideY,
                                     std::int32_t strideZ, bool cellMapSupplied, FMCellMap* cellMap,
                                     bool distancesSupplied, FMDistanceHolder* distances, float spacingX,
                                     float spacingY, float spacingZ) {
    if (dimensions != 2 && dimensions != 3) {
        return nullptr;
    }
    // Zeroed memory matters for the error path: pointers not yet set are null and the supplied
    // flags false, so FMFastMarchingDestroy can release a half-built solver.
    auto* solver = static_cast<FMFastMarching*>(std::calloc(1, sizeof(FMFastMarching)));
    if (!solver) {
        return nullptr;
    }
    solver->dimensions = dimensions;
    solver->size[0] = sizeX;
    solver->size[1] = sizeY;
    // A 2-D grid becomes one layer of a 3-D one, so the cell count below needs no separate case.
    solver->size[2] = dimensions == 2 ? 1 : sizeZ;
    solver->stride[0] = strideX;
    solver->stride[1] = strideY;
    solver->stride[2] = dimensions == 2 ? sizeX * sizeY : strideZ;
    solver->spacing[0] = spacingX;
    solver->spacing[1] = spacingY;
    solver->spacing[2] = dimensions == 2 ? 1.0f : spacingZ;
    FMGridComputeMetric(&solver->metric, dimensions, solver->spacing);
    solver->constantSpeed = 1.0f;
    solver->speedMode = kFMSpeedUnit;

    const std::size_t count = std::size_t(sizeX) * sizeY * solver->size[2];
    bool ok = true;
    // The flag alone is not enough: a null map counts as not supplied. The solver's own flag is
    // set only for a map it borrows, which keeps FMFastMarchingDestroy from freeing the caller's
    // memory.
    if (cellMapSupplied && cellMap) {
        solver->cellMap = cellMap;
        solver->cellMapSupplied = true;
    } else {
        solver->cellMap = static_cast<FMCellMap*>(std::calloc(1, sizeof(FMCellMap)));
        // Zeroed cells start as kFMCellFar with label 0.
        ok = solver->cellMap && (solver->cellMap->cells = static_cast<FMCell*>(std::calloc(count, sizeof(FMCell))));
        if (ok) {
            solver->cellMap->count = count;
        }
    }
    if (ok && distancesSupplied && distances) {
        solver->distances = distances;
        solver->distancesSupplied = true;
    } else if (ok) {
        solver->distances = static_cast<FMDistanceHolder*>(std::calloc(1, sizeof(FMDistanceHolder)));
        ok = solver->distances && (solver->distances->values = static_cast<float*>(std::calloc(count, sizeof(float))));
        if (ok) {
            solver->distances->count = count;
        }
    }
    if (!ok) {
        FMFastMarchingDestroy(solver);
        return nullptr;
    }
    return solver;
}

void FMFastMarchingDestroy(FMFastMarching* solver) {
    if (!solver) {
        return;
    }
    if (!solver->cellMapSupplied && solver->cellMap) {
        std::free(solver->cellMap->cells);
        std::free(solver->cellMap);
    }
    if (!solver->distancesSupplied && solver->distances) {
        std::free(solver->distances->values);
        std::free(solver->distances);
    }
    std::free(solver);
}

// The heap is borrowed and not freed with the solver. Its order selects the side that the next
// march works on.
void FMFastMarchingSetHeap(FMFastMarching* solver, FMBandHeap* heap) {
    solver->heap = heap;
}

bool FMFastMarchingSolve(FMFastMarching* solver, std::int32_t cell, bool negative, float* value, std::uint32_t* label) {
    // Multiplying by sigma mirrors the negative side, so both sides solve for growing magnitudes.
    // A neighbour at -2 with spacing 1 and speed 1 becomes 2, solves to 3 and is returned as -3.
    const float sigma = negative ? -1.0f : 1.0f;
    const float speed = speedOf(solver, cell);
    const FMCell* cells = solver->cellMap->cells;
    const float* values = solver->distances->values;

    // Per axis, the accepted neighbour nearest zero, as a magnitude.
    float magnitudes[3], spacings[3];
    int count = 0;
    float best = FLT_MAX;
    std::uint32_t bestLabel = 0;
    for (int axis = 0; axis < solver->dimensions; ++axis) {
        const std::int32_t c = coordinate(solver, cell, axis);
        const std::int32_t stride = solver->stride[axis];
        float m = FLT_MAX;
        std::uint32_t l = 0;
        bool found = false;
        for (int side = 0; side < 2; ++side) {
            // Without the border test, cell 39 of a grid 10 wide would take cell 40, the start of
            // the next row, as its right neighbour.
            const bool inside = side == 0 ? c > 0 : c + 1 < solver->size[axis];
            if (!inside) {
                continue;
            }
            const std::int32_t n = side == 0 ? cell - stride : cell + stride;
            // Accepted cells of either sign count, so a neighbour across zero can enter with a
            // negative magnitude: -0.3 with a step of 1 gives 0.7.
            if (!isAccepted(FMCellGetState(cells[n]))) {
                continue;
            }
            const float v = sigma * values[n];
            if (!found || v < m) {
                m = v;
                l = cells[n].label;
                found = true;
            }
        }
        if (found) {
            magnitudes[count] = m;
            spacings[count] = solver->spacing[axis];
            ++count;
            // The label follows the smallest magnitude over all axes; on a tie the earlier axis
            // keeps it.
            if (m < best) {
                best = m;
                bestLabel = l;
            }
        }
    }

    float u;
    if (count == 0) {
        u = FLT_MAX; // nothing accepted around the cell: no front has reached it
    } else if (solver->dimensions == 2 && !solver->metric.anisotropic) {
        const float h = solver->spacing[0];
        if (count == 2) {
            const float a = magnitudes[0], b = magnitudes[1];
            // Closed form of (u - a)^2 + (u - b)^2 = h^2 / F^2. With h = F = 1, a = 1 and b = 1.5
            // the discriminant is 1.75 and u is about 1.911; with b = 3 it is -2, so the nearer
            // neighbour alone gives u = 2.
            const float disc = 2.0f * h * h / (speed * speed) - (a - b) * (a - b);
            u = disc >= 0.0f ? (a + b + std::sqrt(disc)) / 2.0f : std::min(a, b) + h / speed;
        } else {
            u = magnitudes[0] + h / speed;
        }
    } else {
        u = upwindMagnitude(magnitudes, spacings, count, speed);
    }
    const float d = sigma * u;
    // Zero belongs to the positive side. Written as a negated test so that NaN fails too; on
    // failure neither output is touched.
    if (!((negative && d < 0.0f) || (!negative && d >= 0.0f))) {
        return fail(solver, "neg && d < 0.0 || !neg && d >= 0.0", "Computed distance i snot signed correctly",
                    __LINE__);
    }
    *value = d;
    if (label) {
        *label = bestLabel;
    }
    return true;
}

bool FMFastMarchingAddTrial(FMFastMarching* solver, FMBandHeap* heap, std::int32_t cell, bool negative) {
    float value;
    std::uint32_t label = 0;
    if (!FMFastMarchingSolve(solver, cell, negative, &value, &label)) {
        return false;
    }
    solver->distances->values[cell] = value;
    // The push writes the state and position but keeps the label, which is stored once the cell is
    // queued. If the push fails, the new distance has already been written.
    if (!FMBandHeapPush(heap, cell, value, &solver->failure)) {
        return false;
    }
    solver->cellMap->cells[cell].label = label;
    return true;
}

bool FMFastMarchingUpdateTrial(FMFastMarching* solver, FMBandHeap* heap, std::int32_t cell, bool negative) {
    float value;
    // No label is asked for, so the cell keeps the one it got when it was added.
    if (!FMFastMarchingSolve(solver, cell, negative, &value, nullptr)) {
        return false;
    }
    solver->distances->values[cell] = value;
    // The position must belong to this very heap. The new value may lie on either side of the old
    // one, as the update picks the direction of the sift itself.
    return FMBandHeapUpdate(heap, FMCellGetPosition(solver->cellMap->cells[cell]), value, &solver->failure);
}

bool FMFastMarchingMarch(FMFastMarching* solver, float stop) {
    FMBandHeap* heap = solver->heap;
    if (!heap || !solver->distances || !solver->cellMap) {
        return true;
    }
    const bool negative = heap->order == 0;
    const std::uint32_t accepted = negative ? kFMCellAcceptedNegative : kFMCellAcceptedPositive;
    // Both arrays are looked up once for the whole march, so the accept function must not replace
    // them.
    FMCell* cells = solver->cellMap->cells;
    const float* values = solver->distances->values;
    while (heap->count > 0) {
        const std::int32_t p = heap->entries[0].cell;
        const float d = values[p];
        // Tested before the pop, so the cell stays queued and a later march with a larger stop can
        // go on from it. With a stop of 2, a value of exactly 2 is still accepted.
        if (negative ? d < -stop : d > stop) {
            break;
        }
        FMBandHeapPop(heap);
        // Replaces the out-tag left by the pop and keeps the position. It has to come before the
        // neighbours are solved, since they read accepted cells only; the accept function runs in
        // between and sees their earlier values.
        FMCellSet(cells[p], FMCellGetPosition(cells[p]), accepted);
        if (solver->acceptFunction) {
            solver->acceptFunction(solver->acceptContext, p);
        }
        for (int axis = 0; axis < solver->dimensions; ++axis) {
            const std::int32_t c = coordinate(solver, p, axis);
            const std::int32_t stride = solver->stride[axis];
            for (int side = 0; side < 2; ++side) {
                const bool inside = side == 0 ? c > 0 : c + 1 < solver->size[axis];
                if (!inside) {
                    continue;
                }
                const std::int32_t n = side == 0 ? p - stride : p + stride;
                const std::uint32_t state = FMCellGetState(cells[n]);
                if (state == kFMCellTrial) {
                    const float v = values[n];
                    // A trial cell of the other sign would be queued in the other side's heap, and
                    // its position would re-order an unrelated entry here.
                    if (!((negative && v < 0.0f) || (!negative && v >= 0.0f))) {
                        return fail(solver, "(neg && dist < 0.0 || !neg && dist >= 0.0)",
                                    "Positive & Negative Trial Sets mixed up", __LINE__);
                    }
                    if (!FMFastMarchingUpdateTrial(solver, heap, n, negative)) {
                        return false;
                    }
                } else if (state == kFMCellFar) {
                    if (!FMFastMarchingAddTrial(solver, heap, n, negative)) {
                        return false;
                    }
                }
            }
        }
    }
    return true;
}
