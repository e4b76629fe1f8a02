// FMBandArray: the cells of a fast-marching band, a growable array of (cell index, value) entries that marks
// every appended cell in a shared cell map. Also the cell map and distance holder records shared by the band
// heap and the solver.
//
// Plain records owned by whoever creates them; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

// Cell states, bits 31-30 of a cell's word; bit 1 set means accepted.
enum FMCellState : std::uint32_t {
    kFMCellFar = 0,
    kFMCellTrial = 1, // in a heap; the position bits are its heap index
    kFMCellAcceptedNegative = 2,
    kFMCellAcceptedPositive = 3,
};
// A position with all 30 bits set: no heap position.
inline constexpr std::uint32_t kFMNoPosition = (1u << 30) - 1;

struct FMCell {
    std::uint32_t word; // state in bits 31-30, position in bits 29-0
    std::uint32_t label;
};

inline std::uint32_t FMCellGetState(const FMCell& cell) {
    return cell.word >> 30;
}
inline std::uint32_t FMCellGetPosition(const FMCell& cell) {
    return cell.word & kFMNoPosition;
}
inline void FMCellSet(FMCell& cell, std::uint32_t position, std::uint32_t state) {
    cell.word = (state << 30) | (position & kFMNoPosition);
}
inline void FMCellSetPosition(FMCell& cell, std::uint32_t position) {
    cell.word = (cell.word & ~kFMNoPosition) | (position & kFMNoPosition);
}

// `count` cells.
struct FMCellMap {
    FMCell* cells = nullptr;
    std::size_t count = 0;
};

// `count` single-precision distances.
struct FMDistanceHolder {
    float* values = nullptr;
    std::size_t count = 0;
};

struct FMEntry {
    std::int32_t cell;
    float value;
};

struct FMBandArray {
    std::uint32_t capacity;
    std::uint32_t count;
    FMEntry* entries;
    FMCellMap* cellMap;     // may be null
    std::uint32_t stateTag; // written into the cell of every appended entry
};

// Failure texts of the band structures and the solver (the condition that failed, then what it means).
struct FMFailure {
    const char* condition = nullptr;
    const char* message = nullptr;
    const char* file = nullptr;
    int line = 0;
};

// Called just before every internal assertion is reported. Does nothing; a place for a breakpoint.
void FMAssertHook();

// Capacity 0 means 256. Null when memory runs out.
FMBandArray* FMBandArrayCreate(std::uint32_t capacity, FMCellMap* cellMap);
void FMBandArrayDestroy(FMBandArray* array);
// Appends and marks the cell (position = its index in the array, state = the state tag, label kept). Grows
// by a factor of 1.55 plus 2 entries; false (with `failure` filled) when that reallocation fails.
[[nodiscard]] bool FMBandArrayAppend(FMBandArray* array, std::int32_t cell, float value, FMFailure* failure = nullptr);

// The capacity after growing from `capacity`: (capacity + 2) x 1.55, truncated.
std::uint32_t FMGrownCapacity(std::uint32_t capacity);
