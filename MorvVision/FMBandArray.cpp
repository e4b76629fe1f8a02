/*
 * Keeps a growable array of cell and value pairs and, when a cell map is given, records in it
 * where each appended entry sits. The array owns its entries but not the map.
 */
#include "FMBandArray.h"

#include <cstdlib>

void FMAssertHook() {}

std::uint32_t FMGrownCapacity(std::uint32_t capacity) {
    // The product is cut to a whole number: 256 gives 258 x 1.55 = 399.9, so 399.
    return std::uint32_t(double(capacity + 2) * 1.55);
}

FMBandArray* FMBandArrayCreate(std::uint32_t capacity, FMCellMap* cellMap) {
    auto* array = static_cast<FMBandArray*>(std::calloc(1, sizeof(FMBandArray)));
    if (!array) {
        return nullptr;
    }
    array->capacity = capacity == 0 ? 256 : capacity;
    array->entries = static_cast<FMEntry*>(std::malloc(sizeof(FMEntry) * array->capacity));
    if (!array->entries) {
        std::free(array);
        return nullptr;
    }
    array->cellMap = cellMap;
    return array;
}

void FMBandArrayDestroy(FMBandArray* array) {
    if (array) {
        std::free(array->entries);
        std::free(array);
    }
}

bool FMBandArrayAppend(FMBandArray* array, std::int32_t cell, float value, FMFailure* failure) {
    if (array->count == array->capacity) {
        const std::uint32_t capacity = FMGrownCapacity(array->capacity);
        // A separate pointer keeps the old block reachable when realloc fails, so the array still
        // holds its earlier entries.
        auto* entries = static_cast<FMEntry*>(std::realloc(array->entries, sizeof(FMEntry) * capacity));
        if (!entries) {
            FMAssertHook();
            if (failure) {
                *failure = {"entries != NULL", "Array Reallocation", __FILE__, __LINE__};
            }
            return false;
        }
        array->entries = entries;
        array->capacity = capacity;
    }
    array->entries[array->count] = {cell, value};
    if (array->cellMap) {
        // Must run before the count goes up, because the old count is the new entry's index.
        FMCellSet(array->cellMap->cells[cell], array->count, array->stateTag);
    }
    ++array->count;
    return true;
}
