// FMBandHeap: an implicit-tree heap (min or max) of (cell index, value) entries whose positions are recorded
// in a shared cell map, so any cell's entry can be found and re-ordered in constant time.
//
// A plain record owned by whoever creates it; one thread at a time.
#pragma once

#include <cstdint>

#include "FMBandArray.h"

struct FMBandHeap {
    std::uint32_t capacity;
    std::uint32_t count;
    FMEntry* entries;
    FMCellMap* cellMap;   // may be null
    std::int32_t order;   // 0: max-heap (largest value at the root); any other value: min-heap
    std::uint32_t inTag;  // state written into a cell when its entry is pushed
    std::uint32_t outTag; // state written into a cell when its entry is popped
};

// Capacity 0 means 256; both tags start at 0. Null when memory runs out.
FMBandHeap* FMBandHeapCreate(std::uint32_t capacity, std::int32_t order, FMCellMap* cellMap);
void FMBandHeapDestroy(FMBandHeap* heap);
// Adds an entry; its cell takes the in-tag and its position. False (with `failure`) when growing fails.
[[nodiscard]] bool FMBandHeapPush(FMBandHeap* heap, std::int32_t cell, float value, FMFailure* failure = nullptr);
// Removes the root (count > 0); its cell takes the out-tag and no position.
void FMBandHeapPop(FMBandHeap* heap);
// Gives the entry at `position` a new value and re-orders it. False (with `failure`) for a position past the
// last entry.
[[nodiscard]] bool FMBandHeapUpdate(FMBandHeap* heap, std::uint32_t position, float value,
                                    FMFailure* failure = nullptr);
void FMBandHeapSiftUp(FMBandHeap* heap, std::uint32_t position);
void FMBandHeapSiftDown(FMBandHeap* heap, std::uint32_t position);
