/*
 * Keeps (cell, value) entries in a flat array whose slot 0 is the next one to take. Pushing,
 * popping or changing a value disturbs one slot, and a sift up or down then restores the order.
 * Both sifts write through one helper that also records the new slot in the shared cell map, which
 * is how a caller holding only a cell finds its entry again.
 */
#include "FMBandHeap.h"

#include <cstdlib>

namespace {

// Whether `a` belongs above `b`: strictly smaller in a min-heap, strictly larger in a max-heap.
inline bool above(const FMBandHeap* heap, float a, float b) {
    return heap->order == 0 ? a > b : a < b;
}

// Only the position bits change, so the state written at push survives moves inside the heap.
inline void place(FMBandHeap* heap, std::uint32_t position, const FMEntry& entry) {
    heap->entries[position] = entry;
    if (heap->cellMap) {
        FMCellSetPosition(heap->cellMap->cells[entry.cell], position);
    }
}

} // namespace

FMBandHeap* FMBandHeapCreate(std::uint32_t capacity, std::int32_t order, FMCellMap* cellMap) {
    // Zeroed memory gives count 0 and both tags 0. A march recognises queued cells by
    // kFMCellTrial, so the caller has to set the in-tag to that state before pushing.
    auto* heap = static_cast<FMBandHeap*>(std::calloc(1, sizeof(FMBandHeap)));
    if (!heap) {
        return nullptr;
    }
    heap->capacity = capacity == 0 ? 256 : capacity;
    heap->entries = static_cast<FMEntry*>(std::malloc(sizeof(FMEntry) * heap->capacity));
    if (!heap->entries) {
        std::free(heap);
        return nullptr;
    }
    heap->cellMap = cellMap;
    heap->order = order;
    return heap;
}

void FMBandHeapDestroy(FMBandHeap* heap) {
    if (heap) {
        std::free(heap->entries);
        std::free(heap);
    }
}

void FMBandHeapSiftUp(FMBandHeap* heap, std::uint32_t position) {
    // The entry is held aside while parents slide into the gap, then written once. From slot 4 the
    // climb visits (4 - 1) / 2 = 1, then 0.
    const FMEntry moving = heap->entries[position];
    while (position > 0) {
        const std::uint32_t parent = (position - 1) / 2;
        if (!above(heap, moving.value, heap->entries[parent].value)) {
            break; // equal values stop the climb
        }
        place(heap, position, heap->entries[parent]);
        position = parent;
    }
    place(heap, position, moving);
}

void FMBandHeapSiftDown(FMBandHeap* heap, std::uint32_t position) {
    const FMEntry moving = heap->entries[position];
    for (;;) {
        std::uint32_t child = 2 * position + 1;
        if (child >= heap->count) {
            break;
        }
        // The child that belongs higher must move up, because it becomes its sibling's parent. A
        // last parent may have a left child only.
        if (child + 1 < heap->count && above(heap, heap->entries[child + 1].value, heap->entries[child].value)) {
            ++child;
        }
        if (!above(heap, heap->entries[child].value, moving.value)) {
            break; // equal values stop the descent
        }
        place(heap, position, heap->entries[child]);
        position = child;
    }
    place(heap, position, moving);
}

bool FMBandHeapPush(FMBandHeap* heap, std::int32_t cell, float value, FMFailure* failure) {
    if (heap->count == heap->capacity) {
        const std::uint32_t capacity = FMGrownCapacity(heap->capacity);
        // The result goes into its own pointer so that a failed reallocation leaves the old
        // entries valid and still owned by the heap. A full heap of 256 grows to 399.
        auto* entries = static_cast<FMEntry*>(std::realloc(heap->entries, sizeof(FMEntry) * capacity));
        if (!entries) {
            FMAssertHook();
            if (failure) {
                *failure = {"entries != NULL", "Heap Reallocation", __FILE__, __LINE__};
            }
            return false;
        }
        heap->entries = entries;
        heap->capacity = capacity;
    }
    heap->entries[heap->count] = {cell, value};
    if (heap->cellMap) {
        FMCellSet(heap->cellMap->cells[cell], heap->count, heap->inTag);
    }
    ++heap->count;
    FMBandHeapSiftUp(heap, heap->count - 1);
    return true;
}

void FMBandHeapPop(FMBandHeap* heap) {
    if (heap->count == 0) {
        return;
    }
    // The root's cell is marked while slot 0 still names it; the next step overwrites that slot.
    if (heap->cellMap) {
        FMCellSet(heap->cellMap->cells[heap->entries[0].cell], kFMNoPosition, heap->outTag);
    }
    --heap->count;
    // After the last entry is popped nothing may be sifted: the final write of the sift would give
    // the popped cell position 0 again.
    if (heap->count > 0) {
        heap->entries[0] = heap->entries[heap->count];
        FMBandHeapSiftDown(heap, 0);
    }
}

bool FMBandHeapUpdate(FMBandHeap* heap, std::uint32_t position, float value, FMFailure* failure) {
    // This also refuses a cell that is not queued, as its position reads kFMNoPosition, far above
    // an ordinary count.
    if (position >= heap->count) {
        FMAssertHook();
        if (failure) {
            *failure = {"index < self->count", "Index out of bound", __FILE__, __LINE__};
        }
        return false;
    }
    const float old = heap->entries[position].value;
    heap->entries[position].value = value;
    // Towards the leaves when the entry now belongs lower (smaller in a max-heap, larger in a min-heap).
    const bool down = heap->order == 0 ? value < old : value > old;
    if (down) {
        FMBandHeapSiftDown(heap, position);
    } else {
        FMBandHeapSiftUp(heap, position);
    }
    return true;
}
