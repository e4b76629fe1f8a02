// Renders the program's procedural textures into the main bundle: a tiling grain ("noise"), a paper height map
// ("paper3"), two slate boards ("blackboard1", "blackboard2") and the transparency checker ("transpattern").
// Every texture comes from a fixed seed, so a new run writes the same pixels.
//
// Usage: render-textures <output folder>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Smooth random values on a square grid of `cells` cells across a `size`-pixel tile, interpolated bicubically
// with wrap-around so that the tile repeats without a seam. Values are roughly in [0, 1].
cv::Mat periodicValueNoise(int size, int cells, cv::RNG& rng) {
    cv::Mat grid(cells, cells, CV_32F);
    rng.fill(grid, cv::RNG::UNIFORM, 0.0, 1.0);
    const int pad = 2;
    cv::Mat padded;
    cv::copyMakeBorder(grid, padded, pad, pad, pad, pad, cv::BORDER_WRAP);
    const int cell = size / cells;
    cv::Mat large;
    cv::resize(padded, large, cv::Size((cells + 2 * pad) * cell, (cells + 2 * pad) * cell), 0, 0, cv::INTER_CUBIC);
    // Cell centres of the grid sit at half a cell; shift so that the tile starts on a grid line of the wrap.
    return large(cv::Rect(pad * cell + cell / 2, pad * cell + cell / 2, size, size)).clone();
}

// Octaves of periodic noise with the given cell counts and weights, normalised to [0, 1].
cv::Mat fractalNoise(int size, const std::vector<int>& cells, const std::vector<float>& weights, cv::RNG& rng) {
    cv::Mat sum = cv::Mat::zeros(size, size, CV_32F);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        sum += periodicValueNoise(size, cells[i], rng) * weights[i];
    }
    cv::normalize(sum, sum, 0.0, 1.0, cv::NORM_MINMAX);
    return sum;
}

// A blur that treats the image as a repeating tile.
cv::Mat wrappedBlur(const cv::Mat& image, double sigma) {
    int pad = int(std::ceil(sigma * 4));
    cv::Mat padded, blurred;
    cv::copyMakeBorder(image, padded, pad, pad, pad, pad, cv::BORDER_WRAP);
    cv::GaussianBlur(padded, blurred, cv::Size(), sigma);
    return blurred(cv::Rect(pad, pad, image.cols, image.rows)).clone();
}

// Re-centres values on `mean` with the given spread (standard deviation), clipped to [0, 1].
cv::Mat withMeanAndSpread(const cv::Mat& image, double mean, double spread) {
    cv::Scalar m, s;
    cv::meanStdDev(image, m, s);
    cv::Mat out = (image - m[0]) * (spread / std::max(s[0], 1e-6)) + mean;
    cv::min(cv::max(out, 0.0), 1.0, out);
    return out;
}

cv::Mat toBytes(const cv::Mat& unit) {
    cv::Mat bytes;
    unit.convertTo(bytes, CV_8U, 255.0);
    return bytes;
}

bool write(const std::string& path, const cv::Mat& image, const std::vector<int>& params = {}) {
    if (!cv::imwrite(path, image, params)) {
        std::fprintf(stderr, "render-textures: could not write %s\n", path.c_str());
        return false;
    }
    std::printf("%s %dx%d\n", path.c_str(), image.cols, image.rows);
    return true;
}

// Grain for chalk and crayon edges: tiles seamlessly, mean one half, fine and medium detail.
cv::Mat renderNoise(cv::RNG& rng) {
    const int size = 256;
    cv::Mat value = fractalNoise(size, {8, 16, 32, 64, 128}, {0.35f, 0.3f, 0.2f, 0.1f, 0.05f}, rng);
    cv::Mat white(size, size, CV_32F);
    rng.fill(white, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::Mat grain = value * 0.8 + wrappedBlur(white, 0.6) * 0.2;
    return toBytes(withMeanAndSpread(grain, 0.5, 0.17));
}

// Height map of a sheet of paper: a soft cloudiness, a network of fibres and a fine tooth.
cv::Mat renderPaper(cv::RNG& rng) {
    const int size = 512;
    cv::Mat cloud = fractalNoise(size, {4, 8, 16}, {0.5f, 0.3f, 0.2f}, rng);
    cv::Mat fibres = cv::Mat::zeros(size, size, CV_32F);
    for (int i = 0; i < 1800; ++i) {
        // A fibre is a short, slightly bent polyline; it is drawn at every wrapped offset so the tile repeats.
        double x = rng.uniform(0.0, double(size)), y = rng.uniform(0.0, double(size));
        double angle = rng.uniform(0.0, CV_PI), length = rng.uniform(8.0, 40.0);
        double bend = rng.uniform(-0.04, 0.04);
        float strength = float(rng.uniform(0.3, 1.0));
        std::vector<cv::Point> points;
        for (double t = 0; t <= length; t += 2.0) {
            angle += bend;
            points.emplace_back(int(std::lround(x)), int(std::lround(y)));
            x += 2.0 * std::cos(angle);
            y += 2.0 * std::sin(angle);
        }
        for (int dy = -size; dy <= size; dy += size) {
            for (int dx = -size; dx <= size; dx += size) {
                std::vector<cv::Point> shifted;
                for (const auto& p : points) {
                    shifted.emplace_back(p.x + dx, p.y + dy);
                }
                cv::polylines(fibres, shifted, false, cv::Scalar(strength), 1, cv::LINE_AA);
            }
        }
    }
    fibres = wrappedBlur(fibres, 0.8);
    cv::normalize(fibres, fibres, 0.0, 1.0, cv::NORM_MINMAX);
    cv::Mat tooth(size, size, CV_32F);
    rng.fill(tooth, cv::RNG::UNIFORM, 0.0, 1.0);
    tooth = wrappedBlur(tooth, 1.0);
    cv::normalize(tooth, tooth, 0.0, 1.0, cv::NORM_MINMAX);
    cv::Mat height = cloud * 0.35 + fibres * 0.3 + tooth * 0.35;
    return toBytes(withMeanAndSpread(height, 0.55, 0.12));
}

// A dark slate with its grain, broad smudges of wiped chalk and a little dust. `swirl` wipes in circles instead
// of long horizontal strokes; `tint` is the slate's colour (BGR, 0 to 1).
cv::Mat renderBoard(cv::RNG& rng, bool swirl, cv::Scalar tint) {
    const int width = 1024, height = 768;
    cv::Mat grainSquare = fractalNoise(1024, {16, 64, 256}, {0.3f, 0.4f, 0.3f}, rng);
    cv::Mat grain = grainSquare(cv::Rect(0, 0, width, height));
    cv::Mat smudges = cv::Mat::zeros(height, width, CV_32F);
    for (int i = 0; i < 60; ++i) {
        cv::Point centre(rng.uniform(0, width), rng.uniform(0, height));
        float strength = float(rng.uniform(0.2, 1.0));
        int thickness = rng.uniform(20, 70);
        if (swirl) {
            int radius = rng.uniform(40, 160);
            double start = rng.uniform(0.0, 360.0);
            cv::ellipse(smudges, centre, cv::Size(radius, int(radius * rng.uniform(0.6, 1.0))), 0, start,
                        start + rng.uniform(90.0, 300.0), cv::Scalar(strength), thickness, cv::LINE_AA);
        } else {
            int length = rng.uniform(150, 500);
            int rise = rng.uniform(-30, 30);
            cv::line(smudges, centre, centre + cv::Point(length, rise), cv::Scalar(strength), thickness, cv::LINE_AA);
        }
    }
    cv::GaussianBlur(smudges, smudges, cv::Size(), 18);
    cv::normalize(smudges, smudges, 0.0, 1.0, cv::NORM_MINMAX);
    cv::Mat dust(height, width, CV_32F);
    rng.fill(dust, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::threshold(dust, dust, 0.997, 1.0, cv::THRESH_BINARY);
    cv::GaussianBlur(dust, dust, cv::Size(), 0.8);
    cv::Mat luminance = 0.13 + (grain - 0.5) * 0.06 + smudges * (swirl ? 0.09 : 0.07) + dust * 0.25;
    std::vector<cv::Mat> channels;
    for (int c = 0; c < 3; ++c) {
        cv::Mat channel = luminance * (tint[c] / 0.14);
        cv::min(cv::max(channel, 0.0), 1.0, channel);
        channels.push_back(toBytes(channel));
    }
    cv::Mat board;
    cv::merge(channels, board);
    return board;
}

// The checker that shows transparency: 8-pixel squares of white and light grey.
cv::Mat renderTransparencyPattern() {
    cv::Mat pattern(16, 16, CV_8UC3, cv::Scalar(255, 255, 255));
    pattern(cv::Rect(8, 0, 8, 8)).setTo(cv::Scalar(204, 204, 204));
    pattern(cv::Rect(0, 8, 8, 8)).setTo(cv::Scalar(204, 204, 204));
    return pattern;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    cv::setNumThreads(1);
    cv::setRNGSeed(7);
    const std::string out = std::string(argv[1]) + "/";
    const std::vector<int> png = {cv::IMWRITE_PNG_COMPRESSION, 9};
    const std::vector<int> jpeg = {cv::IMWRITE_JPEG_QUALITY, 88};
    cv::RNG rng(0x5eed);
    bool ok = write(out + "noise.png", renderNoise(rng), png);
    ok = write(out + "paper3.png", renderPaper(rng), png) && ok;
    ok = write(out + "blackboard1.jpg", renderBoard(rng, false, cv::Scalar(0.13, 0.14, 0.13)), jpeg) && ok;
    ok = write(out + "blackboard2.jpg", renderBoard(rng, true, cv::Scalar(0.12, 0.15, 0.11)), jpeg) && ok;
    ok = write(out + "transpattern.png", renderTransparencyPattern(), png) && ok;
    return ok ? 0 : 1;
}
