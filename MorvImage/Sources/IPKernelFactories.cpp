// The kernel library: ready-made kernels written in the dialect, filled in with meta-variables and repeat blocks.
#include <algorithm>

#include "EXDebug.h"
#include "Foundation/Error.h"
#include "IPContext.h"
#include "IPKernel.h"

namespace {

using MetaValues = std::map<std::string, IPMetaValue>;

// A new placeholder in a kernel text also needs an entry in the table passed here, because
// replacement raises for a placeholder without a value.
std::string fill(const std::string& text, const MetaValues& values) {
    return IPKernel::sourceByReplacingMetaVariableInSource(text, values);
}

// Unit step along the axis, as dialect text. Any axis other than 0 counts as vertical, and
// component() decides the same way, so the two agree for every value. labelForAxis() knows only 0
// and 1, so an axis of 2 would build a vertical kernel with an empty label in its ID.
std::string direction(std::int64_t axis) {
    return axis == 0 ? "float2(1.0, 0.0)" : "float2(0.0, 1.0)";
}
std::string component(std::int64_t axis) {
    return axis == 0 ? "x" : "y";
}

// Weights of four tap offsets; each threshold is a step() test, so a value on the edge takes the upper range.
std::string weightingFunction(const std::optional<std::string>& function) {
    // Two-lobed Lanczos window, sinc(x) * sinc(x / 2), written as 2 * sin(pi x) * sin(pi x / 2) /
    // (pi x)^2 with 0.10132118364234 as 1 / pi^2. At x = 0 that is 0 / 0, so max() keeps the
    // divisor above zero and mix() puts in the limit 1.0 for offsets under 0.005. The four weights
    // do not add up to exactly 1 by themselves, hence the final division by their sum.
    if (function && *function == IPSamplingFunctionLanczos) {
        return "IPFUNC float4 ip_weights(float4 offsets) { float4 x = abs(offsets); "
               "float4 px = 3.14159265358979 * x; "
               "float4 w = 2.0 * 0.10132118364234 * sin(px) * sin(px * 0.5) / max(x * x, float4(1e-12)); "
               "w = mix(w, float4(1.0), float4(1.0) - step(float4(0.005), x)); "
               "return w / dot(w, float4(1.0)); }";
    }
    // Tent of radius 1. Offsets -1.2, -0.2, 0.8 and 1.8 give weights 0, 0.8, 0.2 and 0, so only
    // the two nearest taps count and the sum is 1 without normalising.
    if (function && *function == IPSamplingFunctionLinear) {
        return "IPFUNC float4 ip_weights(float4 offsets) { float4 x = abs(offsets); "
               "return (float4(1.0) - x) * (float4(1.0) - step(float4(1.0), x)); }";
    }
    // Quadratic B-spline of radius 1.5, used for "magic", for an absent name and for any name not
    // matched above. Offsets -1.2, -0.2, 0.8 and 1.8 give 0.045, 0.71, 0.245 and 0, which already
    // add up to 1. It smooths a little even at an offset of 0, where the centre tap gets 0.75 and
    // each neighbour 0.125.
    return "IPFUNC float4 ip_weights(float4 offsets) { float4 x = abs(offsets); "
           "float4 inner = float4(1.0) - step(float4(0.5), x); "
           "float4 outer = step(float4(0.5), x) * (float4(1.0) - step(float4(1.5), x)); "
           "return inner * (0.75 - x * x) + outer * 0.5 * (x - 1.5) * (x - 1.5); }";
}

IPKernelVariable float2Varying(const std::string& name) {
    return ip_variableWithName(name, IPDataTypeFloat2);
}

} // namespace

std::string IPKernel::swizzleForChannel(std::int64_t channel) {
    static const char* const kSwizzles[] = {"r", "rg", "rgb", "rgba"};
    // The code is signed, so both ends are tested before it indexes the table. The names here and
    // the types in typeForChannel() must stay in the same order, since kernel bodies assign a
    // value of one to a selection of the other.
    if (channel < 0 || channel > 3) {
        IPRaise(fnd::kInternalInconsistencyException, "res == ((void *)0)");
    }
    return kSwizzles[channel];
}

std::string IPKernel::typeForChannel(std::int64_t channel) {
    static const char* const kTypes[] = {"float", "float2", "float3", "float4"};
    if (channel < 0 || channel > 3) {
        IPRaise(fnd::kInternalInconsistencyException, "res == ((void *)0)");
    }
    return kTypes[channel];
}

std::optional<std::string> IPKernel::labelForAxis(std::int64_t axis) {
    if (axis == 0) {
        return "H";
    }
    if (axis == 1) {
        return "V";
    }
    // Callers that build an ID turn this into an empty label instead of failing.
    return std::nullopt;
}

// Reads all four components and leaves the reordering to the output swizzle. The source text is
// therefore the same for every swizzle, and the ID has to carry the swizzle to keep the compiled
// programs apart.
IPKernelRef IPKernel::kernelForSwizzling(const std::string& swizzle) {
    IPKernelOptions options;
    options.samplerNames = {"inputImage"};
    options.varyingVariables = {float2Varying("sampling_coord")};
    options.varyingComputationSource = "v(sampling_coord) = samplerTransform(inputImage, destCoord());";
    options.outputSwizzle = swizzle;
    options.kernelID = prefixedKernelIDWithName("swizzle_" + swizzle);
    return kernelWithSource("result = sampleRaw(inputImage, v(sampling_coord)).rgba;", options);
}

IPKernelRef IPKernel::kernelForResampling(std::int64_t channel) {
    return kernelForResamplingInputChannel(channel, channel);
}

IPKernelRef IPKernel::kernelForResamplingInputChannel(std::int64_t inputChannel, std::int64_t outputChannel) {
    const std::string iswiz = swizzleForChannel(inputChannel);
    const std::string oswiz = swizzleForChannel(outputChannel);
    // The default transform is the identity, so a caller that sets no inputTransform gets a plain
    // resampling over the destination.
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    IPKernelOptions options;
    options.samplerNames = {"inputImage"};
    options.uniformVariables = {
        ip_variableWithName("inputTransform", IPDataTypeFloat3x3, IPValue::matrixWithFloats(identity, 3))};
    options.varyingVariables = {float2Varying("sampling_coord")};
    // The third component 1.0 lets the matrix translate as well as scale and rotate. Only xy of
    // the product is used, with no division by its third component, so the transform is affine and
    // not a perspective one. It acts on the coordinate before samplerTransform, in the units of
    // destCoord().
    options.varyingComputationSource = "float3 coord = u(inputTransform) * float3(destCoord().x, destCoord().y, 1.0); "
                                       "v(sampling_coord) = samplerTransform(inputImage, coord.xy);";
    options.kernelID = prefixedKernelIDWithName("resampling_" + iswiz + "_" + oswiz);
    return kernelWithSource(fill("result.oswiz%S = sampleRaw(inputImage, v(sampling_coord)).iswiz%S;",
                                 {{"oswiz", oswiz}, {"iswiz", iswiz}}),
                            options);
}

IPKernelRef IPKernel::kernelFor2xDownsampling(std::int64_t channel, const std::string& samplingFunction) {
    // Only the "magic" function exists at this factor, and every other name raises before anything
    // is built.
    if (samplingFunction != IPSamplingFunctionMagic) {
        IPRaise("Not implemented", "![IPSamplingFunctionMagic isEqual:func]");
    }
    const std::string oswiz = swizzleForChannel(channel);
    const MetaValues values{{"oswiz", oswiz}, {"otype", typeForChannel(channel)}};
    const IPRepeatCount count{2, 2};
    IPKernelOptions options;
    options.samplerNames = {"inputImage"};
    // The description's repeat count and the count given to both expansions must be the same,
    // because the texts refer to the varyings by their suffixed names, sampling_coord_0_0 to
    // sampling_coord_1_1.
    options.varyingVariables = {ip_repeatedVariablesWithName("sampling_coord", IPDataTypeFloat2, count)};
    // Four taps lie 0.75 to either side of the centre of each 2x2 block. For destCoord() 0.5 the
    // centre is 1.0 and the taps fall at 0.25 and 1.75. With bilinear filtering each tap blends
    // neighbouring texels, which gives weights 1/8, 3/8, 3/8, 1/8 along an axis, so four fetches
    // cover 4x4 texels.
    options.varyingComputationSource = sourceByExpandingRepeatBlocksInSource(
        "repeat { v(sampling_coord_$I_$J) = samplerTransform(inputImage, 2.0 * destCoord() + "
        "1.5 * float2(float($I) - 0.5, float($J) - 0.5)); }",
        count);
    options.kernelID = prefixedKernelIDWithName("down2_" + samplingFunction + "_" + oswiz);
    // The result starts as opaque black so that components outside the channel selection are
    // defined. The factor 0.25 is one over the four taps and must change with the repeat count.
    const std::string body = sourceByExpandingRepeatBlocksInSource(
        "otype%S res = otype%S(0.0);\n"
        "repeat { res += sampleRaw(inputImage, v(sampling_coord_$I_$J)).oswiz%S; }\n"
        "result = float4(0.0, 0.0, 0.0, 1.0);\nresult.oswiz%S = res * 0.25;",
        count);
    return kernelWithSource(fill(body, values), options);
}

IPKernelRef IPKernel::kernelFor4PointResampling(std::int64_t channel, std::int64_t axis,
                                                const std::optional<std::string>& samplingFunction) {
    const std::string oswiz = swizzleForChannel(channel);
    const MetaValues values{
        {"oswiz", oswiz}, {"otype", typeForChannel(channel)}, {"ca", component(axis)}, {"dir", direction(axis)}};
    IPKernelOptions options;
    options.samplerNames = {"inputImage"};
    options.uniformVariables = {
        ip_variableWithName("inputReciprocalScale", IPDataTypeFloat, IPValue::valueWithFloat(1.0f))};
    options.varyingVariables = {float2Varying("sampling_coord")};
    // Scales the coordinate along the filtered axis only. For a horizontal kernel and a scale of 2
    // the factor is (2, 1), so destCoord() (10.5, 4.5) becomes (21, 4.5). The sampler transform is
    // not applied here, since the body does its texel arithmetic on this value and then reads with
    // sample().
    options.varyingComputationSource =
        fill("v(sampling_coord) = destCoord() * (dir%S * u(inputReciprocalScale) + (float2(1.0) - dir%S));", values);
    options.includedSource = weightingFunction(samplingFunction);
    const std::string label = labelForAxis(axis).value_or("");
    // The function name goes into the ID as passed, so an absent name and "magic" have different
    // IDs although they share one weighting function.
    options.kernelID =
        prefixedKernelIDWithName("resample4pt_" + label + "_" + samplingFunction.value_or("(null)") + "_" + oswiz);
    // Texel centres lie at half integers, and s0 is the first of the four centres around t. For t
    // = 10.7, floor(9.2) + 0.5 gives 9.5, so the taps are 9.5 to 12.5 with offsets -1.2, -0.2, 0.8
    // and 1.8. The coordinate across the axis is kept as it came.
    const std::string body =
        "float2 coord = v(sampling_coord); float t = coord.ca%S; float s0 = floor(t - 1.5) + 0.5;\n"
        "float4 w = ip_weights(float4(s0, s0 + 1.0, s0 + 2.0, s0 + 3.0) - t);\n"
        "float2 c0 = coord; c0.ca%S = s0; float2 c1 = coord; c1.ca%S = s0 + 1.0;\n"
        "float2 c2 = coord; c2.ca%S = s0 + 2.0; float2 c3 = coord; c3.ca%S = s0 + 3.0;\n"
        "result.oswiz%S = sample(inputImage, c0).oswiz%S * w.x + sample(inputImage, c1).oswiz%S * w.y + "
        "sample(inputImage, c2).oswiz%S * w.z + sample(inputImage, c3).oswiz%S * w.w;";
    return kernelWithSource(fill(body, values), options);
}

// Averages a block of sizeX by sizeY texels with a quarter as many fetches, by placing each tap on
// the corner shared by four texels and letting bilinear filtering average them. This holds only
// when the input is sampled with linear filtering.
IPKernelRef IPKernel::kernelForAveraging(std::int64_t channel, std::int32_t sizeX, std::int32_t sizeY) {
    const std::string oswiz = swizzleForChannel(channel);
    // An odd size drops its last column or row; a size below 2 gives a zero count, which the description refuses.
    const IPRepeatCount count{static_cast<std::uint32_t>(std::max(sizeX / 2, 0)),
                              static_cast<std::uint32_t>(std::max(sizeY / 2, 0))};
    IPKernelOptions options;
    options.samplerNames = {"inputImage"};
    options.varyingVariables = {ip_repeatedVariablesWithName("sampling_coord", IPDataTypeFloat2, count)};
    // Comes after the varying description on purpose: a zero count has already raised there, so
    // this never divides by zero.
    const double weight = 1.0 / (double(count.i) * double(count.j));
    // For a width of 8, $IC is 4 and destCoord().x 0.5 maps to 4 - 3 + 2 * $I, that is 1, 3, 5 and
    // 7. These are the borders between texel pairs of the block 0 to 8.
    options.varyingComputationSource = sourceByExpandingRepeatBlocksInSource(
        "repeat { v(sampling_coord_$I_$J) = samplerTransform(inputImage, destCoord() * float2(float(2 * $IC), "
        "float(2 * $JC)) - float2(float($IC - 1), float($JC - 1)) + 2.0 * float2(float($I), float($J))); }",
        count);
    options.kernelID = prefixedKernelIDWithName(ex_format("avg_%dx%d_%s", sizeX, sizeY, oswiz.c_str()));
    // The weight is written with six decimals: 8x4 has 4 * 2 taps and gets 0.125000, while 6x6
    // gets 0.111111 for 1/9.
    const std::string body = sourceByExpandingRepeatBlocksInSource(
        "otype%S res = otype%S(0.0);\n"
        "repeat { res += sampleRaw(inputImage, v(sampling_coord_$I_$J)).oswiz%S; }\n"
        "result.oswiz%S = res * isamc%F;",
        count);
    return kernelWithSource(fill(body, {{"oswiz", oswiz}, {"otype", typeForChannel(channel)}, {"isamc", weight}}),
                            options);
}

IPKernelRef IPKernel::kernelFor8x4RedDownsampling() {
    // Built on the first call and then shared by all callers; initialisation of a function-local
    // static is thread-safe.
    static const IPKernelRef kernel = kernelForAveraging(0, 8, 4);
    return kernel;
}

IPKernelRef IPKernel::kernelFor4x8RedDownsampling() {
    static const IPKernelRef kernel = kernelForAveraging(0, 4, 8);
    return kernel;
}

IPKernelRef IPKernel::kernelForLinear7GaussianFilter(std::int64_t channel, std::int64_t axis) {
    const std::string oswiz = swizzleForChannel(channel);
    const MetaValues values{{"oswiz", oswiz}, {"dir", direction(axis)}};
    IPKernelOptions options;
    options.samplerNames = {"inputImage"};
    options.varyingVariables = {float2Varying("sampling_coord_a"), float2Varying("sampling_coord_b"),
                                float2Varying("sampling_coord_c"), float2Varying("sampling_coord_d")};
    options.varyingComputationSource =
        fill("v(sampling_coord_a) = samplerTransform(inputImage, destCoord() - 2.0588 * dir%S);\n"
             "v(sampling_coord_b) = samplerTransform(inputImage, destCoord() - 0.5636 * dir%S);\n"
             "v(sampling_coord_c) = samplerTransform(inputImage, destCoord() + 0.5636 * dir%S);\n"
             "v(sampling_coord_d) = samplerTransform(inputImage, destCoord() + 2.0588 * dir%S);",
             values);
    options.kernelID = prefixedKernelIDWithName("lingaussianblur7_" + labelForAxis(axis).value_or("") + "_" + oswiz);
    // The weights satisfy 2 * (0.0484 + 0.4516) = 1, so flat areas keep their brightness. Offsets
    // and weights belong together: changing one set alone alters the shape of the blur.
    return kernelWithSource(fill("result = float4(0.0, 0.0, 0.0, 1.0);\n"
                                 "result.oswiz%S = (sampleRaw(inputImage, v(sampling_coord_a)).oswiz%S + "
                                 "sampleRaw(inputImage, v(sampling_coord_d)).oswiz%S) * 0.0484 + "
                                 "(sampleRaw(inputImage, v(sampling_coord_b)).oswiz%S + "
                                 "sampleRaw(inputImage, v(sampling_coord_c)).oswiz%S) * 0.4516;",
                                 values),
                            options);
}

// The inserted source reads color_a and color_b and must assign color_res. The ID holds the name
// and channel but not the source, so each different source needs a name of its own.
IPKernelRef IPKernel::kernelForCompositing(std::int64_t channel, const std::string& name,
                                           const std::vector<IPKernelVariable>& uniforms, const std::string& source) {
    const std::string oswiz = swizzleForChannel(channel);
    IPKernelOptions options;
    options.samplerNames = {"inputImageA", "inputImageB"};
    options.varyingVariables = {float2Varying("sampling_coord_a"), float2Varying("sampling_coord_b")};
    options.uniformVariables = uniforms;
    options.varyingComputationSource = "v(sampling_coord_a) = samplerTransform(inputImageA, destCoord());\n"
                                       "v(sampling_coord_b) = samplerTransform(inputImageB, destCoord());";
    options.kernelID = prefixedKernelIDWithName("composite_" + name + "_" + oswiz);
    std::string body = "otype%S color_a = sampleRaw(inputImageA, v(sampling_coord_a)).oswiz%S;\n"
                       "otype%S color_b = sampleRaw(inputImageB, v(sampling_coord_b)).oswiz%S;\n"
                       "otype%S color_res;\n<COMPOSITE>\n"
                       "result = float4(0.0, 0.0, 0.0, 1.0);\nresult.oswiz%S = color_res;";
    // 11 is the length of the marker and has to follow any change to it. The source goes in before
    // the placeholders are filled, so it may use otype%S and oswiz%S itself.
    body.replace(body.find("<COMPOSITE>"), 11, source);
    return kernelWithSource(fill(body, {{"oswiz", oswiz}, {"otype", typeForChannel(channel)}}), options);
}

IPKernelRef IPKernel::_kernelForCompositing(std::int64_t channel, const std::string& name,
                                            const std::string& compositeSource) {
    return kernelForCompositing(channel, name, {}, compositeSource);
}

// Both operations work on every selected component, alpha included: with channel 3, two opaque
// images give an alpha of 0.
IPKernelRef IPKernel::kernelForCompositing(std::int64_t channel, std::int64_t operation) {
    const char* name = nullptr;
    const char* code = nullptr;
    switch (operation) {
    case 0:
        name = "diff";
        code = "color_res = color_a - color_b;";
        break;
    case 1:
        name = "sqrdiff";
        code = "color_a -= color_b; color_res = color_a * color_a;";
        break;
    default:
        IPRaise("Not implemented", "__objc_yes");
    }
    // The name already holds "composite_" and the channels, and the general factory adds both
    // again, so operation 0 with channel 3 has an ID ending in
    // "composite_composite_diff_rgba_rgba".
    return _kernelForCompositing(channel, ex_format("composite_%s_%s", name, swizzleForChannel(channel).c_str()), code);
}

// The inserted source changes `color` in place; an empty source copies the input. As with
// compositing, the name must be unique to the source, since the ID is made of the name and the
// channel number alone.
IPKernelRef IPKernel::_colorKernel(std::int64_t channel, const std::string& name, const std::string& source) {
    const std::string oswiz = swizzleForChannel(channel);
    IPKernelOptions options;
    options.samplerNames = {"inputImage"};
    options.varyingVariables = {float2Varying("sampling_coord")};
    options.varyingComputationSource = "v(sampling_coord) = samplerTransform(inputImage, destCoord());";
    options.kernelID = prefixedKernelIDWithName(ex_format("%s_%ld", name.c_str(), static_cast<long>(channel)));
    std::string body = "otype%S color = sampleRaw(inputImage, v(sampling_coord)).oswiz%S;\n<COLORSRC>\n"
                       "result = float4(0.0, 0.0, 0.0, 1.0);\nresult.oswiz%S = color;";
    // 10 is the length of the marker, and the insertion precedes fill() so that the source can use
    // the same placeholders.
    body.replace(body.find("<COLORSRC>"), 10, source);
    return kernelWithSource(fill(body, {{"oswiz", oswiz}, {"otype", typeForChannel(channel)}}), options);
}
