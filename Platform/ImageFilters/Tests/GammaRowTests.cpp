// The row gamma must give the very floats of std::pow in double, value for value, whatever way it takes.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "ImageFilters/GammaRow.h"

using namespace cif;

namespace {

bool sameFloat(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) || (std::isnan(a) && std::isnan(b));
}

// Every `stride`-th float from `first` up to `last` (by their bits), through gammaRow in rows of an odd length, so
// that the last values of a row take the short way; returns how many differ from gammaValue.
int mismatches(float first, float last, std::uint32_t stride, double power) {
    std::vector<float> in, out;
    for (std::uint32_t b = std::bit_cast<std::uint32_t>(first); b <= std::bit_cast<std::uint32_t>(last); b += stride) {
        in.push_back(std::bit_cast<float>(b));
    }
    out.resize(in.size());
    constexpr int kRow = 4099;
    for (std::size_t i = 0; i < in.size(); i += kRow) {
        gammaRow(in.data() + i, out.data() + i, static_cast<int>(std::min<std::size_t>(kRow, in.size() - i)), power);
    }
    int wrong = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (!sameFloat(out[i], gammaValue(in[i], power))) {
            ADD_FAILURE_AT(__FILE__, __LINE__) << in[i] << "^" << power << ": " << out[i];
            if (++wrong == 10) {
                break;
            }
        }
    }
    return wrong;
}

TEST(GammaRow, MatchesPowOverASweepOfTheUsualValues) {
    // The page's gamma, common display gammas, the identity, a negative power and the zeroth one.
    for (const double power : {0.90125, 0.8, 1.7, 1.0, 1 / 2.2, 2.2, 0.5, -0.7, 0.0, 7.9}) {
        EXPECT_EQ(mismatches(0.0f, 1.5f, 1021, power), 0) << power;
    }
}

TEST(GammaRow, MatchesPowOnEveryFloatOfAnOctave) {
    EXPECT_EQ(mismatches(0.5f, 1.0f, 1, 0.90125), 0);
}

TEST(GammaRow, KeepsNegativesAndMatchesPowAtTheEdges) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const std::vector<float> values = {0.0f,
                                       -0.0f,
                                       -0.5f,
                                       -kInf,
                                       std::numeric_limits<float>::denorm_min(),
                                       1e-40f,
                                       std::numeric_limits<float>::min(),
                                       1e-30f,
                                       1.0f,
                                       1.5f,
                                       255.0f,
                                       1e30f,
                                       std::numeric_limits<float>::max(),
                                       kInf,
                                       std::numeric_limits<float>::quiet_NaN()};
    // 9 is beyond the powers that the quick way takes; large results leave the float range.
    for (const double power : {0.90125, 2.2, -0.7, 0.0, 1.0, 8.0, 9.0, std::nan("")}) {
        std::vector<float> row = values;
        gammaRow(row.data(), row.data(), static_cast<int>(row.size()), power); // in place
        for (std::size_t i = 0; i < values.size(); ++i) {
            EXPECT_TRUE(sameFloat(row[i], gammaValue(values[i], power))) << values[i] << "^" << power << ": " << row[i];
        }
        EXPECT_EQ(row[2], -0.5f);
    }
}

} // namespace
