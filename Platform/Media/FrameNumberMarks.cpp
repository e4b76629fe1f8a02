/*
 * Writes a number as a row of eight black or white blocks and reads it back; both directions take
 * the block positions from the same function, so they agree for a given picture size.
 */
#include "Media/FrameNumberMarks.h"

#include <vector>

namespace media {

namespace {

struct Block {
    int x, y, side;
};

// The square of bit `bit` (0 the highest), or a side of 0 when the picture is too small.
Block blockOf(int width, int height, int bit) {
    // For 640 x 360 the side is 64: bit 0 starts at x = 64, bit 7 ends at 576, and the row starts
    // at y = 360 - 128 = 232.
    const int side = width / 10;
    if (side < 2 || height < 3 * side)
        return {0, 0, 0};
    return {side * (bit + 1), height - 2 * side, side};
}

} // namespace

void drawFrameNumberMarks(std::uint8_t* bgra, std::size_t bytesPerRow, int width, int height, int number) {
    for (int bit = 0; bit < 8; ++bit) {
        const Block b = blockOf(width, height, bit);
        // Only the low eight bits are drawn: 300 appears as 44. A side of 0 leaves the picture
        // untouched.
        const std::uint8_t value = (number >> (7 - bit)) & 1 ? 0 : 255;
        for (int y = b.y; y < b.y + b.side; ++y) {
            std::uint8_t* row = bgra + std::size_t(y) * bytesPerRow;
            for (int x = b.x; x < b.x + b.side; ++x) {
                row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = value;
                row[4 * x + 3] = 255;
            }
        }
    }
}

int readFrameNumberMarks(const gfx::Bitmap& picture) {
    const int width = int(picture.width()), height = int(picture.height());
    if (blockOf(width, height, 0).side == 0)
        return -1;
    std::vector<std::uint8_t> row(picture.width() * 4);
    int number = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const Block b = blockOf(width, height, bit);
        // Sampled at the block's centre, away from edges that scaling or compression smears.
        picture.readRowRGBA(std::size_t(b.y + b.side / 2), row.data());
        const std::uint8_t* pixel = row.data() + 4 * (b.x + b.side / 2);
        const int grey = (pixel[0] + pixel[1] + pixel[2]) / 3;
        number = number << 1 | (grey < 128 ? 1 : 0);
    }
    return number;
}

} // namespace media
