/*
 * Checks kernels as plain descriptions and text, without a GL context. The first tests cover what
 * a kernel derives from its source and options: its ID, its samplers, its default values, the
 * extensions it requires, and the arguments it refuses. Then come the two text steps, filling in
 * typed placeholders and unrolling repeat blocks, and last the factories that produce ready-made
 * kernels. Refusals are compared by both exception name and reason, so a changed reason text fails
 * a test as much as a missing exception.
 */
#include <gtest/gtest.h>

#include <regex>

#include "EXLogCapture.h"
#include "Foundation/Error.h"
#include "IPGLTestSupport.h"
#include "IPKernel.h"

namespace {

TEST(IPKernelTest, SourceOnlyKernelAndComputedID) {
    const IPKernel kernel("result = float4(1.0);");
    EXPECT_EQ(kernel.outputSwizzle(), "rgba");
    EXPECT_TRUE(kernel.samplers().empty());
    EXPECT_TRUE(kernel.uniformVariables().empty());
    EXPECT_TRUE(kernel.varyingVariables().empty());
    EXPECT_TRUE(kernel.requiredExtensions().empty());
    // Without a given ID the kernel makes one that ends in 32 hexadecimal digits. It is computed
    // from the content, so two kernels built alike get equal IDs.
    EXPECT_TRUE(std::regex_match(kernel.kernelID(), std::regex("anonymous\\.kernel\\.[0-9a-f]{32}")))
        << kernel.kernelID();
    EXPECT_EQ(kernel.metalKernelID(), kernel.kernelID());
    EXPECT_EQ(IPKernel("result = float4(1.0);").kernelID(), kernel.kernelID());

    // The type of a uniform counts towards the ID, not just its name: the same source with a float
    // and a float2 gain must not share one.
    IPKernelOptions floatGain;
    floatGain.uniformVariables = {ip_variableWithName("gain", IPDataTypeFloat)};
    IPKernelOptions float2Gain;
    float2Gain.uniformVariables = {ip_variableWithName("gain", IPDataTypeFloat2)};
    EXPECT_NE(IPKernel("x", floatGain).kernelID(), IPKernel("x", float2Gain).kernelID());
    // Because the swizzle is not part of the ID, the program signature has to add it separately,
    // or kernels differing only in swizzle would share a program.
    IPKernelOptions swizzled;
    swizzled.outputSwizzle = "bgra";
    EXPECT_EQ(IPKernel("x", swizzled).kernelID(), IPKernel("x").kernelID()) << "the swizzle is not in the ID";
    IPKernelOptions named;
    named.kernelID = "mine";
    EXPECT_EQ(IPKernel("x", named).kernelID(), "mine");
    EXPECT_EQ(IPKernel::MD5FromString(""), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(IPKernelTest, OptionsSamplersDefaultsAndExtensions) {
    IPKernelOptions options;
    // Samplers given in full come before those given by name only, whatever the order in which the
    // options are set. The list is therefore lut, a, b, and the named ones get dimension 2 and no
    // hints.
    options.samplers = {ip_samplerWithName(std::string("lut"), 3, {"rect2D"})};
    options.samplerNames = {"a", "b"};
    options.uniformVariables = {ip_variableWithName("gain", IPDataTypeFloat, IPValue::valueWithFloat(2)),
                                ip_variableArrayWithName("w", IPDataTypeFloat, 2)};
    options.varyingVariables = {ip_variableWithName("coord", IPDataTypeFloat2)};
    // Reading the framebuffer is what brings in the required extension; a kernel built without
    // options lists none.
    options.framebufferReading = true;
    const IPKernel kernel("x", options);
    ASSERT_EQ(kernel.samplers().size(), 3u);
    EXPECT_EQ(kernel.samplers()[0].name, "lut");
    EXPECT_EQ(kernel.samplers()[1].name, "a");
    EXPECT_EQ(kernel.samplers()[2].dimension, 2);
    EXPECT_TRUE(kernel.samplers()[2].hints.empty());
    EXPECT_EQ(kernel.requiredExtensions(), std::vector<std::string>{"GL_EXT_shader_framebuffer_fetch"});
    EXPECT_TRUE(kernel.readsFramebuffer());
    EXPECT_EQ(kernel.defaultUniformValues().at("gain").floatValue(), 2.0f);
    EXPECT_TRUE(kernel.indexedUniformVariables().contains("w"));
    EXPECT_TRUE(kernel.indexedVaryingVariables().contains("coord"));

    // Both attempts repeat the name g, yet the reasons differ: with default values the clash is
    // found among the defaults, so those are gathered before the variables are indexed by name.
    IPKernelOptions twice;
    twice.uniformVariables = {ip_variableWithName("g", IPDataTypeFloat), ip_variableWithName("g", IPDataTypeFloat)};
    EXPECT_EQ(raised([&] { IPKernel("x", twice); }), invalid("indexesVariables[name] != ((void *)0)"));
    twice.uniformVariables = {ip_variableWithName("g", IPDataTypeFloat, IPValue::valueWithFloat(1)),
                              ip_variableWithName("g", IPDataTypeFloat, IPValue::valueWithFloat(2))};
    EXPECT_EQ(raised([&] { IPKernel("x", twice); }), invalid("defaultValues[name] != ((void *)0)"));
}

TEST(IPKernelTest, DescriptionsRefuseBadArguments) {
    // These two outlive the table because the lambdas below hold references to them. Each is
    // passed to the accessor meant for the other kind, which must refuse it.
    const IPKernelVariable array = ip_variableArrayWithName("w", IPDataTypeFloat, 2);
    const IPKernelVariable single = ip_variableWithName("g", IPDataTypeFloat);
    struct Case {
        std::function<void()> call;
        std::string reason;
    } cases[] = {
        {[] { ip_variableArrayWithName("w", IPDataTypeFloat, 0); }, "c == 0"},
        {[] { ip_variableArrayWithName("w", IPDataTypeFloat, 2, std::vector<IPValue>{IPValue::valueWithFloat(1)}); },
         "c != values.count"},
        {[] {
             // A zero in either count is refused with the same reason, so both positions are
             // tried.
             ip_repeatedVariablesWithName("r", IPDataTypeFloat2, {0, 3});
         },
         "rc.i == 0 || rc.j == 0"},
        {[] {
             ip_repeatedVariablesWithName("r", IPDataTypeFloat2, {3, 0});
         },
         "rc.i == 0 || rc.j == 0"},
        {[] { ip_samplerWithName(std::nullopt, 2); }, "name == ((void *)0)"},
        {[&] { ip_variableDefaultValue(array); }, "[self ip_variableIsArray]"},
        {[&] { ip_variableDefaultValues(single); }, "![self ip_variableIsArray]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(raised(c.call), invalid(c.reason));
    }
    // The suffix is the i index and then the j index, each after an underscore; this is also how
    // shader source refers to a repeated variable.
    EXPECT_EQ(ip_stringWithRepeatSuffix("sampling_coord", 1, 0), "sampling_coord_1_0");
    EXPECT_TRUE(ip_samplerWithName(std::string("s"), 2, {}).hints.empty());
}

TEST(IPKernelTest, MetaVariables) {
    // The capture must exist before the replacement runs, since a value nobody asked for raises
    // nothing and is only logged.
    auto capture = EXLogCapture::add();
    const std::string filled = IPKernel::sourceByReplacingMetaVariableInSource(
        "otype%S res = x.oswiz%S * isamc%F + n%I;",
        {{"otype", "float2"}, {"oswiz", "rg"}, {"isamc", 0.25}, {"n", 3}, {"unused", "z"}});
    EXPECT_EQ(filled, "float2 res = x.rg * 0.250000 + 3;");
    EXPECT_TRUE(capture->contains("Following vars were not found in source", "unused"));
    // Inserted text is not searched again, so a value may itself look like a placeholder.
    EXPECT_EQ(IPKernel::sourceByReplacingMetaVariableInSource("a%S b%S", {{"a", "b%S"}, {"b", "c"}}), "b%S c");

    // A placeholder is refused when its value is missing or of the wrong kind. An empty string is
    // refused as well, but under a different exception name.
    struct Case {
        std::string source;
        std::map<std::string, IPMetaValue> values;
        std::pair<std::string, std::string> raised;
    } cases[] = {
        {"x%S", {}, invalid("values[varName] == ((void *)0)")},
        {"x%I", {{"x", "text"}}, invalid("![values[varName] isKindOfClass:[NSNumber class]]")},
        {"x%S", {{"x", 1}}, invalid("![values[varName] isKindOfClass:[NSString class]]")},
        {"x%S", {{"x", ""}}, {fnd::kInternalInconsistencyException, "replacementString.length == 0"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(raised([&] { IPKernel::sourceByReplacingMetaVariableInSource(c.source, c.values); }), c.raised)
            << c.source;
    }
}

TEST(IPKernelTest, RepeatBlocks) {
    // i is the outer loop and j the inner one, so {2, 2} gives the pairs 0 0, 0 1, 1 0 and 1 1.
    // The comment line that replaces the block's head shows the last index, not the count.
    EXPECT_EQ(IPKernel::sourceByExpandingRepeatBlocksInSource("repeat { v(c_$I_$J) = f($I, $J); }", {2, 2}),
              "// repeat with i: 0->1, j: 0->1\nv(c_0_0) = f(0, 0); \nv(c_0_1) = f(0, 1); \nv(c_1_0) = f(1, 0); "
              "\nv(c_1_1) = f(1, 1); \n");
    // Text before and after the block passes through unchanged; only the block itself is repeated.
    EXPECT_EQ(IPKernel::sourceByExpandingRepeatBlocksInSource(
                  "float res = 0.0;\nrepeat { res += X_$I_$J; }\nresult = res;", {2, 1}),
              "float res = 0.0;\n// repeat with i: 0->1, j: 0->0\nres += X_0_0; \nres += X_1_0; \nresult = res;");
    // $IC begins with $I, so replacing the index first would turn it into "0C" instead of the
    // count.
    EXPECT_EQ(IPKernel::sourceByExpandingRepeatBlocksInSource("repeat { n = $IC * $JC + $I; }", {1, 3}),
              "// repeat with i: 0->0, j: 0->2\nn = 1 * 3 + 0; \nn = 1 * 3 + 0; \nn = 1 * 3 + 0; \n")
        << "the counts are replaced before the indexes";
    EXPECT_EQ(IPKernel::sourceByExpandingRepeatBlocksInSource("repeat { if (a) { b; } }", {1, 1}),
              "// repeat with i: 0->0, j: 0->0\nif (a) {b; }\n")
        << "inner braces kept, leading blanks of pieces dropped";
    // A count of zero drops the body but keeps the comment line, where the last index comes out as
    // 0 - 1 = -1.
    EXPECT_EQ(IPKernel::sourceByExpandingRepeatBlocksInSource("repeat { x; }", {0, 2}),
              "// repeat with i: 0->-1, j: 0->1\n");
    // The three inputs lack a closing brace, an opening brace, and one of two closing braces; each
    // makes the search for the block's end run off the text.
    for (const char* bad : {"repeat { x; ", "a; repeat x;", "repeat { { x; }"}) {
        EXPECT_EQ(raised([&] {
                      IPKernel::sourceByExpandingRepeatBlocksInSource(bad, {1, 1});
                  }),
                  std::make_pair(std::string("Unexpected end"), std::string("YES")))
            << bad;
    }
}

TEST(IPKernelFactoryTest, DeclarationsAndIDs) {
    EXPECT_EQ(IPKernel::kernelFor4PointResampling(0, 0, std::string("lanczos"))->kernelID(),
              "com.morvane.MorvImage.resample4pt_H_lanczos_r");
    EXPECT_EQ(IPKernel::kernelForSwizzling("bgra")->outputSwizzle(), "bgra");

    const IPKernelRef avg = IPKernel::kernelForAveraging(0, 8, 4);
    ASSERT_EQ(avg->varyingVariables().size(), 1u);
    // The repeat count is half the block size each way, so 8 x 4 needs 4 x 2 = 8 samples, each
    // weighted 1 / 8 = 0.125. The last coordinate is therefore sampling_coord_3_1.
    EXPECT_EQ(avg->varyingVariables()[0].repeatCount, (IPRepeatCount{4, 2}));
    EXPECT_NE(avg->source().find("* 0.125000;"), std::string::npos) << avg->source();
    EXPECT_NE(avg->varyingComputationSource()->find("v(sampling_coord_3_1)"), std::string::npos);
    EXPECT_EQ(avg->kernelID(), "com.morvane.MorvImage.avg_8x4_r");
    // Odd sizes are halved downwards: 5 x 3 gives 2 x 1 samples, each weighted 1 / 2.
    const IPKernelRef odd = IPKernel::kernelForAveraging(1, 5, 3);
    EXPECT_EQ(odd->varyingVariables()[0].repeatCount, (IPRepeatCount{2, 1}));
    EXPECT_NE(odd->source().find("* 0.500000;"), std::string::npos);
    // A side of 1 halves to 0, which leaves nothing to sample, so it is refused on either axis;
    // the negative size ends with the same reason.
    for (auto [x, y] : {std::pair{1, 4}, std::pair{4, 1}, std::pair{-3, 4}}) {
        EXPECT_EQ(raised([&] { IPKernel::kernelForAveraging(0, x, y); }), invalid("rc.i == 0 || rc.j == 0")) << x;
    }
    // These compare pointers, so repeated calls must return the very same kernel, while the two
    // orientations stay separate objects.
    EXPECT_EQ(IPKernel::kernelFor8x4RedDownsampling(), IPKernel::kernelFor8x4RedDownsampling());
    EXPECT_NE(IPKernel::kernelFor8x4RedDownsampling(), IPKernel::kernelFor4x8RedDownsampling());

    const IPKernelRef resampling = IPKernel::kernelForResampling(1);
    EXPECT_NE(resampling->source().find("result.rg = sampleRaw(inputImage, v(sampling_coord)).rg;"), std::string::npos);
    // The transform has a default, the identity matrix, so a caller who wants none can leave it
    // out.
    const ip::float3x3 identity = resampling->defaultUniformValues().at("inputTransform").float3x3Value();
    EXPECT_EQ(identity.columns[0], (ip::float3{1, 0, 0}));
    EXPECT_EQ(identity.columns[2], (ip::float3{0, 0, 1}));

    // Unlike the 4-point resampler, the 2x downsampler accepts "magic" but not "linear".
    EXPECT_EQ(raised([] { IPKernel::kernelFor2xDownsampling(0, "linear"); }),
              std::make_pair(std::string("Not implemented"), std::string("![IPSamplingFunctionMagic isEqual:func]")));
    // The channel argument 4 lies just past the 0 to 3 that the other calls in these tests use.
    EXPECT_EQ(raised([] { IPKernel::kernelForSwizzling("rgba"), IPKernel::kernelForResampling(4); }),
              std::make_pair(std::string(fnd::kInternalInconsistencyException), std::string("res == ((void *)0)")));
    EXPECT_EQ(raised([] { IPKernel::kernelForCompositing(0, 2); }),
              std::make_pair(std::string("Not implemented"), std::string("__objc_yes")));
    EXPECT_EQ(IPKernel::kernelForCompositing(2, 1)->kernelID(),
              "com.morvane.MorvImage.composite_composite_sqrdiff_rgb_rgb");
    // The ID of a colour kernel ends in the number itself, 3, whereas the factories above end
    // theirs in channel letters.
    EXPECT_EQ(IPKernel::_colorKernel(3, "invert", "color = 1.0 - color;")->kernelID(),
              "com.morvane.MorvImage.invert_3");
    // An axis other than 0 or 1 gets no label rather than an exception, so a caller has to handle
    // the empty result.
    EXPECT_EQ(IPKernel::labelForAxis(2), std::nullopt);
}

} // namespace
