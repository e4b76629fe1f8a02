// FMFastMarching: a fast-marching solver over a 2-D or 3-D grid. It keeps the grid's sizes, spacings and
// strides, a distance holder, a cell map of states and heap positions, the speed of the front and the heap the
// next march uses; it computes the first-order upwind value of a cell from its accepted neighbours, adds and
// updates trial cells and marches one side (a max-heap marches the negative side, a min-heap the positive
// one) until the stop.
//
// Internal assertions (a value on the wrong side, a heap position out of range, a failed reallocation) never
// end the process: the operation stops, FMAssertHook() is called and `failure` describes what went wrong.
//
// The solver is owned by whoever creates it; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "FMBandArray.h"
#include "FMBandHeap.h"

enum FMSpeedMode : std::int32_t {
    kFMSpeedUnit = 0,
    kFMSpeedBuffer8 = 1, // per-cell speed from an 8-bit buffer
    kFMSpeedBufferF = 2, // per-cell speed from a float buffer
    kFMSpeedConstant = 3,
    kFMSpeedFunction = 16,
};

// Derived spacing terms of a grid.
struct FMGridMetric {
    std::int32_t anisotropic; // 0 when all spacings of the used axes are equal
    float squared[3];         // squared spacings
    float term[3];            // per axis: the product of the other two squared spacings (3-D), its own (2-D)
    float termSum;
    float spacingProduct;
};

struct FMFastMarching {
    std::int32_t dimensions; // 2 or 3
    std::int32_t size[3];
    float spacing[3];
    std::int32_t stride[3];
    FMGridMetric metric;
    FMBandHeap* heap;
    FMDistanceHolder* distances;
    bool distancesSupplied;
    FMCellMap* cellMap;
    bool cellMapSupplied;
    std::int32_t speedMode;
    const void* speedSource;
    float constantSpeed;
    float (*speedFunction)(std::int32_t cell);
    void (*acceptFunction)(void* context, std::int32_t cell);
    void* acceptContext;
    FMFailure failure; // the first internal assertion that failed
};

void FMGridComputeMetric(FMGridMetric* metric, std::int32_t dimensions, const float spacing[3]);

// Null when `dimensions` is not 2 or 3 or memory runs out. A cell map or distance holder not supplied is
// allocated zeroed for size x * size y (* size z in 3-D) cells and freed by FMFastMarchingDestroy.
FMFastMarching* FMFastMarchingCreate(std::int32_t dimensions, std::int32_t sizeX, std::int32_t sizeY,
                                     std::int32_t sizeZ, std::int32_t strideX, std::int32_t strideY,
                                     std::int32_t strideZ, bool cellMapSupplied, FMCellMap* cellMap,
                                     bool distancesSupplied, FMDistanceHolder* distances, float spacingX,
                                     float spacingY, float spacingZ);
void FMFastMarchingDestroy(FMFastMarching* solver);
void FMFastMarchingSetHeap(FMFastMarching* solver, FMBandHeap* heap);

// The upwind value of `cell` from its accepted neighbours (at least one must be accepted) and the label of
// the neighbour it came from. False when the value lands on the wrong side.
[[nodiscard]] bool FMFastMarchingSolve(FMFastMarching* solver, std::int32_t cell, bool negative, float* value,
                                       std::uint32_t* label);
// Solves a far cell, writes its value and pushes it into `heap`.
[[nodiscard]] bool FMFastMarchingAddTrial(FMFastMarching* solver, FMBandHeap* heap, std::int32_t cell, bool negative);
// Solves a trial cell again, writes its value and re-orders its heap entry.
[[nodiscard]] bool FMFastMarchingUpdateTrial(FMFastMarching* solver, FMBandHeap* heap, std::int32_t cell,
                                             bool negative);
// Accepts cells from the current heap in order until the next value passes the stop (above +stop on the
// positive side, below -stop on the negative side) or the heap is empty. Does nothing (and succeeds)
// without a heap, distance holder or cell map.
[[nodiscard]] bool FMFastMarchingMarch(FMFastMarching* solver, float stop);
