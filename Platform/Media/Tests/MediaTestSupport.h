// Fixtures of the media tests: a fresh folder that the reading rules allow, numbered test videos written with the
// project's writer, and damaged or foreign files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Foundation/UUID.h"
#include "Media/FrameNumberMarks.h"
#include "Media/VideoReader.h"
#include "Media/VideoWriter.h"

namespace media::test {

inline constexpr int kWidth = 160, kHeight = 96;

class MediaFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() / ("vindel-media-" + fnd::UUID().string());
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    const std::filesystem::path& folder() const { return folder_; }
    SourceRules rules() const {
        SourceRules rules;
        rules.fileFolders = {folder_};
        return rules;
    }

    // A video of `frames` frames at 25 a second whose frame n is grey with n's marks.
    std::filesystem::path writeNumberedVideo(const std::string& name, int frames, int width = kWidth,
                                             int height = kHeight) {
        const auto path = folder_ / name;
        fnd::Error error;
        auto writer = VideoWriter::create(path.string(), width, height, 25, &error);
        EXPECT_TRUE(writer) << error.localizedDescription();
        if (!writer)
            return path;
        std::vector<std::uint8_t> pixels(std::size_t(width * height * 4));
        for (int n = 0; n < frames; ++n) {
            std::fill(pixels.begin(), pixels.end(), std::uint8_t(96 + n % 64));
            drawFrameNumberMarks(pixels.data(), std::size_t(width) * 4, width, height, n);
            EXPECT_TRUE(writer->appendBGRA(pixels.data(), std::size_t(width) * 4, &error))
                << error.localizedDescription();
        }
        EXPECT_TRUE(writer->finish(&error)) << error.localizedDescription();
        return path;
    }

    void writeBytes(const std::string& name, const std::vector<char>& bytes) {
        std::ofstream out(folder_ / name, std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    static std::vector<char> readBytes(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // A WAVE file of silence: a real file with an audio stream and no video.
    static std::vector<char> silentWave(int samples) {
        std::vector<char> bytes(44 + std::size_t(samples) * 2, 0);
        auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&bytes[at], &v, 4); };
        auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(&bytes[at], &v, 2); };
        std::memcpy(&bytes[0], "RIFF", 4);
        put32(4, std::uint32_t(bytes.size() - 8));
        std::memcpy(&bytes[8], "WAVEfmt ", 8);
        put32(16, 16);
        put16(20, 1);
        put16(22, 1);
        put32(24, 8000);
        put32(28, 16000);
        put16(32, 2);
        put16(34, 16);
        std::memcpy(&bytes[36], "data", 4);
        put32(40, std::uint32_t(samples * 2));
        return bytes;
    }

    // Overwrites the frame data of a written video (which keeps its index at the end) with noise from about frame
    // `firstDamaged` of `frames` on, leaving the index readable.
    static void damageFramesFrom(const std::filesystem::path& path, int firstDamaged, int frames) {
        auto bytes = readBytes(path);
        const std::string text(bytes.begin(), bytes.end());
        const std::size_t data = text.find("mdat") + 4, index = text.rfind("moov") - 4;
        ASSERT_LT(data, index);
        const std::size_t from = data + (index - data) * std::size_t(firstDamaged) / std::size_t(frames);
        std::mt19937 random(11);
        for (std::size_t i = from; i < index; ++i)
            bytes[i] = char(random());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }

private:
    std::filesystem::path folder_;
};

} // namespace media::test
