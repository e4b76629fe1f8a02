// vindel-render-sample-video: makes the sample camera video from the sample picture: about 3 s of 1280 x 720 at
// 30 frames a second, the picture seen through a perspective that sways as a hand-held camera would, and beside it
// a JSON file with the page's true corners in every frame (pixels, origin top-left, y down, top-left, top-right,
// bottom-right, bottom-left), worked out from the picture's own corner file.
//
// Usage: vindel-render-sample-video PICTURE CORNERS.json OUT.mp4 OUT.json
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "Capture/FrameConversion.h"
#include "Capture/VideoFileWriter.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720, kFrames = 90;
constexpr double kRate = 30.0;

// The eight numbers of the corner file's "corners" list, in order of appearance.
bool readCorners(const std::string& path, std::array<cv::Point2f, 4>& corners) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    const auto start = s.find("\"corners\"");
    if (start == std::string::npos)
        return false;
    s = s.substr(start, s.find(']', start) - start);
    for (char& c : s)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-'))
            c = ' ';
    std::istringstream numbers(s);
    for (auto& corner : corners)
        if (!(numbers >> corner.x >> corner.y))
            return false;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: " << argv[0] << " PICTURE CORNERS.json OUT.mp4 OUT.json\n";
        return 2;
    }
    cv::Mat picture = cv::imread(argv[1], cv::IMREAD_COLOR);
    std::array<cv::Point2f, 4> page;
    if (picture.empty() || !readCorners(argv[2], page)) {
        std::cerr << "cannot read the picture or its corners\n";
        return 1;
    }
    fnd::Error error;
    auto writer = capture::VideoFileWriter::create(argv[3], kWidth, kHeight, kRate, &error);
    if (!writer) {
        std::cerr << error.localizedDescription() << "\n";
        return 1;
    }
    const float pw = float(picture.cols), ph = float(picture.rows);
    // The picture's height fills the frame; the corners then sway by up to 5 % of the frame in slow, unlike waves.
    const float scale = float(kHeight) / ph;
    const float left = (float(kWidth) - pw * scale) / 2;
    const std::array<cv::Point2f, 4> source{cv::Point2f{0, 0}, {pw, 0}, {pw, ph}, {0, ph}};
    std::ofstream json(argv[4]);
    json << "{\"width\": " << kWidth << ", \"height\": " << kHeight << ", \"frameRate\": " << kRate
         << ", \"frames\": [\n";
    cv::Mat warped, rgba;
    for (int i = 0; i < kFrames; ++i) {
        const double t = i / kRate;
        std::array<cv::Point2f, 4> target;
        for (int k = 0; k < 4; ++k) {
            const double phase = 2 * M_PI * (t / 3.0) + k * 1.3;
            target[std::size_t(k)] = {left + source[std::size_t(k)].x * scale + float(36 * std::sin(phase)),
                                      source[std::size_t(k)].y * scale + float(24 * std::cos(1.5 * phase + k))};
        }
        const cv::Mat homography = cv::getPerspectiveTransform(source.data(), target.data());
        cv::warpPerspective(picture, warped, homography, cv::Size(kWidth, kHeight), cv::INTER_LINEAR,
                            cv::BORDER_REPLICATE);
        cv::cvtColor(warped, rgba, cv::COLOR_BGR2RGBA);
        auto frame = capture::makeFullRange420FrameFromRGBA(rgba.data, kWidth, kHeight);
        if (!frame || !writer->appendFrame(*frame, &error)) {
            std::cerr << error.localizedDescription() << "\n";
            return 1;
        }
        std::vector<cv::Point2f> corners(page.begin(), page.end()), moved;
        cv::perspectiveTransform(corners, moved, homography);
        json << "  {\"frame\": " << i << ", \"time\": " << t << ", \"corners\": [";
        for (std::size_t k = 0; k < 4; ++k)
            json << (k ? ", " : "") << "[" << moved[k].x << ", " << moved[k].y << "]";
        json << "]}" << (i + 1 < kFrames ? "," : "") << "\n";
    }
    json << "]}\n";
    if (!writer->finish(&error)) {
        std::cerr << error.localizedDescription() << "\n";
        return 1;
    }
    std::cout << argv[3] << "\n" << argv[4] << "\n";
    return 0;
}
