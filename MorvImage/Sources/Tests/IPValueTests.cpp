/*
 * Fixes the byte layout of typed values and of structures built from them. An IPValue holds its
 * data with vector padding and can repack it tightly or convert it to a GL value. An
 * IPStructureTemplate collects named variables, and structure() turns them into an IPStructure
 * with settled offsets, through which setters write into memory supplied by the caller. Offsets,
 * sizes and exception reasons are compared exactly, so a change in sort order or padding shows up
 * as a wrong number.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Foundation/Error.h"
#include "IPGLTestSupport.h"
#include "IPStructure.h"
#include "IPValue.h"

namespace {

TEST(IPValueTest, DataTypeTable) {
    // Three-component vectors occupy 16 bytes like four-component ones, and a matrix is its
    // columns laid end to end: float3x3 is 3 x 16 = 48 and float2x2 is 2 x 8 = 16.
    struct Case {
        IPDataType type;
        std::size_t alignment, size, components, columns;
        const char* name;
    } cases[] = {
        {IPDataTypeFloat, 4, 4, 1, 1, "float"},         {IPDataTypeFloat2, 8, 8, 2, 1, "float2"},
        {IPDataTypeFloat3, 16, 16, 3, 1, "float3"},     {IPDataTypeFloat4, 16, 16, 4, 1, "float4"},
        {IPDataTypeFloat2x2, 8, 16, 2, 2, "float2x2"},  {IPDataTypeFloat3x3, 16, 48, 3, 3, "float3x3"},
        {IPDataTypeFloat4x4, 16, 64, 4, 4, "float4x4"}, {IPDataTypeInt, 4, 4, 1, 1, "int"},
        {IPDataTypeInt2, 8, 8, 2, 1, "int2"},           {IPDataTypeInt3, 16, 16, 3, 1, "int3"},
        {IPDataTypeInt4, 16, 16, 4, 1, "int4"},
    };
    for (const Case& c : cases) {
        const IPDataTypeInfo& info = IPDataTypeGetInfo(c.type);
        EXPECT_EQ(info.alignment, c.alignment) << c.name;
        EXPECT_EQ(info.size, c.size) << c.name;
        EXPECT_EQ(info.scalarSize, 4u) << c.name;
        EXPECT_EQ(info.components, c.components) << c.name;
        EXPECT_EQ(info.columns, c.columns) << c.name;
        EXPECT_STREQ(info.name, c.name);
    }
    // Type numbers outside the table must raise instead of yielding some default entry.
    for (IPDataType other : {0, 1, 2, 8, 9, 10, 12, 16, 33}) {
        EXPECT_EQ(raised([&] { IPDataTypeGetInfo(other); }), invalid("")) << other;
    }
}

TEST(IPValueTest, MatricesAreColumnMajorUnlessTransposed) {
    const float nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const IPValue plain = IPValue::matrixWithFloats(nine, 3);
    // With the flag set the input is read row by row, so the first column collects items 1, 4 and
    // 7.
    const IPValue transposed = IPValue::matrixWithFloats(nine, 3, true);
    const ip::float3x3 m = plain.float3x3Value();
    EXPECT_EQ(m.columns[0], (ip::float3{1, 2, 3}));
    EXPECT_EQ(m.columns[1], (ip::float3{4, 5, 6}));
    EXPECT_EQ(m.columns[2], (ip::float3{7, 8, 9}));
    const ip::float3x3 t = transposed.float3x3Value();
    EXPECT_EQ(t.columns[0], (ip::float3{1, 4, 7}));
    EXPECT_EQ(t.columns[1], (ip::float3{2, 5, 8}));
    EXPECT_EQ(t.columns[2], (ip::float3{3, 6, 9}));

    const IPPackedComponents packed = plain.bytesNoPadding();
    // Nine floats take 36 bytes once the unused fourth lane of each column is dropped; the padded
    // form takes 48.
    ASSERT_EQ(packed.byteCount(), 36u);
    for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(packed.floats()[k], float(k + 1));
    }
    // Two-component columns have no padding lane, so here the packed size equals the padded size,
    // 16.
    const float four[4] = {1, 2, 3, 4};
    const IPPackedComponents two = IPValue::matrixWithFloats(four, 2).bytesNoPadding();
    ASSERT_EQ(two.byteCount(), 16u);
    EXPECT_EQ(std::vector<float>(two.floats(), two.floats() + 4), (std::vector<float>{1, 2, 3, 4}));
}

TEST(IPValueTest, PackingAndStorage) {
    // The 99 sits in the padding lane and must not reach the packed output, which is 3 x 4 = 12
    // bytes.
    const IPPackedComponents ints = IPValue::valueWithInt3(ip::int3{7, -1, 3, 99}).bytesNoPadding();
    ASSERT_EQ(ints.byteCount(), 12u);
    EXPECT_EQ(std::vector<std::int32_t>(ints.ints(), ints.ints() + 3), (std::vector<std::int32_t>{7, -1, 3}));

    const float three[3] = {1.5f, -2, 3};
    const IPValue v = IPValue::vectorWithFloats(three, 3);
    EXPECT_EQ(v.type(), IPDataTypeFloat3);
    // 64 bytes is the size of the largest type, float4x4. Comparing them all shows that a smaller
    // value leaves zeros behind it, not leftover memory.
    std::uint8_t expected[64] = {};
    std::memcpy(expected, three, sizeof(three));
    EXPECT_EQ(std::memcmp(v.simdBytes(), expected, 64), 0) << "the three floats, then zeros up to 64 bytes";

    const std::string typeList =
        "type != IPDataTypeFloat && type != IPDataTypeFloat2 && type != IPDataTypeFloat3 && type != IPDataTypeFloat4 "
        "&& type != IPDataTypeInt && type != IPDataTypeInt2 && type != IPDataTypeInt3 && type != IPDataTypeInt4 && "
        "type != IPDataTypeFloat2x2 && type != IPDataTypeFloat3x3 && type != IPDataTypeFloat4x4";
    const float one[1] = {1};
    const std::int32_t five[5] = {};
    // One float, five ints and a 1 x 1 matrix match no vector or matrix type, and all three raise
    // with the same reason.
    EXPECT_EQ(raised([&] { IPValue::vectorWithFloats(one, 1); }), invalid(typeList));
    EXPECT_EQ(raised([&] { IPValue::vectorWithInts(five, 5); }), invalid(typeList));
    EXPECT_EQ(raised([&] { IPValue::matrixWithFloats(three, 1); }), invalid(typeList));
    // Reading a value as the wrong type raises an internal inconsistency, unlike the
    // invalid-argument errors above.
    EXPECT_EQ(raised([&] { v.floatValue(); }), std::make_pair(std::string(fnd::kInternalInconsistencyException),
                                                              std::string("_type == IPDataTypeFloat")));
    EXPECT_EQ(v.float3Value(), (ip::float3{1.5f, -2, 3}));
}

TEST(IPValueTest, GLConversions) {
    ip::float4x4 identity{};
    // Treats a column as four consecutive floats starting at x and sets lane k of column k, which
    // is the diagonal.
    for (int k = 0; k < 4; ++k) {
        (&identity.columns[k].x)[k] = 1;
    }
    const GLValueRef matrix = gl_GLValue(IPValue::valueWithFloat4x4(identity));
    ASSERT_TRUE(matrix->isMatrix());
    EXPECT_EQ(matrix->size(), 4);
    for (int k = 0; k < 16; ++k) {
        // In 16 consecutive floats the diagonal falls at 0, 5, 10 and 15, the multiples of 5.
        EXPECT_EQ(matrix->floatValues()[k], k % 5 == 0 ? 1.0f : 0.0f) << k;
    }
    const GLValueRef ints = gl_GLValue(IPValue::valueWithInt2(ip::int2{4, -9}));
    EXPECT_EQ(ints->size(), 2);
    EXPECT_EQ(ints->intValues()[0], 4);
    EXPECT_EQ(ints->intValues()[1], -9);

    const GLValueRef array = gl_GLValue(std::vector<IPValue>{
        IPValue::valueWithFloat2(1, 2), IPValue::valueWithFloat2(3, 4), IPValue::valueWithFloat2(5, 6)});
    EXPECT_TRUE(array->isArray());
    // For an array, size is the components per element and count the number of elements; the
    // floats lie back to back without gaps.
    EXPECT_EQ(array->size(), 2);
    EXPECT_EQ(array->count(), 3);
    EXPECT_EQ(std::vector<float>(array->floatValues(), array->floatValues() + 6),
              (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(raised([] { gl_GLValue(std::vector<IPValue>{}); }), invalid("self.count < 1"));
}

TEST(IPStructureTest, LayoutByAlignmentSizeTypeAndName) {
    IPStructureTemplate mixed;
    mixed.addVariableWithName("a", IPDataTypeFloat);
    mixed.addVariableWithName("b", IPDataTypeFloat3);
    mixed.addVariableArrayWithName("c", IPDataTypeFloat2, 3);
    const IPStructure s = mixed.structure();
    // Larger alignment goes first, whatever the order of adding: b at 0, c at 16, and a at 16 + 3
    // x 8 = 40. The end at 44 is rounded up to a multiple of the alignment 16, giving 48.
    EXPECT_EQ(s["b"].offset, 0u);
    EXPECT_EQ(s["c"].offset, 16u);
    EXPECT_EQ(s["a"].offset, 40u);
    EXPECT_EQ(s.alignment(), 16u);
    EXPECT_EQ(s.totalSize(), 48u);
    EXPECT_EQ(s.description(), "{\n"
                               "\tfloat3 b; //<offset: 0, alignment: 16, size: 16>\n"
                               "\tfloat2 c[3]; //<offset: 16, alignment: 8, size: 24>\n"
                               "\tfloat a; //<offset: 40, alignment: 4, size: 4>\n"
                               "} //<size: 48>\n");

    IPStructureTemplate matrix;
    matrix.addVariableWithName("m", IPDataTypeFloat2x2);
    matrix.addVariableWithName("f", IPDataTypeFloat);
    // The matrix aligns to 8 and takes 16 bytes, so f ends at 20 and the total rounds up to 24.
    EXPECT_EQ(matrix.structure()["f"].offset, 16u);
    EXPECT_EQ(matrix.structure().totalSize(), 24u);

    IPStructureTemplate ties;
    ties.addVariableWithName("b", IPDataTypeInt);
    ties.addVariableWithName("z", IPDataTypeFloat);
    // Alignment and size are equal here, so the type number decides. Had the name been compared
    // first, "b" would lead.
    EXPECT_EQ(ties.structure().locatedVariables()[0].name, "z") << "float (3) before int (29)";

    // Alignment outranks size: w takes 20 bytes against 16 for color, yet color comes first. The
    // end at 16 + 20 = 36 rounds up to 48.
    IPStructureTemplate tail;
    tail.addVariableArrayWithName("w", IPDataTypeFloat, 5);
    tail.addVariableWithName("color", IPDataTypeFloat4);
    EXPECT_EQ(tail.structure()["w"].offset, 16u);
    EXPECT_EQ(tail.structure().totalSize(), 48u);
    EXPECT_EQ(tail.structure().metalMembers(), "float4 color; float w[5]; ");

    // With no variables the alignment is 1, not 0, and no buffer is created.
    const IPStructure empty = IPStructureTemplate().structure();
    EXPECT_EQ(empty.alignment(), 1u);
    EXPECT_EQ(empty.totalSize(), 0u);
    EXPECT_EQ(empty.description(), "{\n} //<size: 0>\n");
    IPMetalDevice device;
    EXPECT_EQ(empty.mtl_newBufferWithDevice(device, 0), nullptr);
    // This lookup reports an unknown name with the largest 64-bit value, whereas operator[] raises
    // for one.
    EXPECT_EQ(s.indexOfVariableWithName("nothing"), std::numeric_limits<std::int64_t>::max());
}

TEST(IPStructureTest, SettersWriteAtOffsetsAndRefuseBadArguments) {
    IPStructureTemplate t;
    t.addVariableWithName("scale", IPDataTypeFloat);
    t.addVariableArrayWithName("points", IPDataTypeFloat3, 3);
    const IPStructure s = t.structure();
    // points takes 3 x 16 = 48 bytes from 0, scale follows at 48, and the end at 52 rounds up to
    // 64.
    ASSERT_EQ(s["points"].offset, 0u);
    ASSERT_EQ(s.totalSize(), 64u);
    // The 0xAA fill makes bytes that no setter touched recognisable later.
    std::vector<std::uint8_t> buffer(s.totalSize(), 0xAA);
    s.setArrayValue(IPValue::valueWithFloat3(1, 2, 3), 2, "points", buffer.data(), buffer.size());
    float written[3];
    std::memcpy(written, buffer.data() + 32, sizeof(written));
    EXPECT_EQ(std::vector<float>(written, written + 3), (std::vector<float>{1, 2, 3})) << "element 2 at 0 + 2 x 16";
    s.setValue(IPValue::valueWithFloat(0.5f), "scale", buffer.data(), buffer.size());
    float scale;
    std::memcpy(&scale, buffer.data() + 48, 4);
    EXPECT_EQ(scale, 0.5f);

    // points starts at 0, so a setter that forgot the base offset would still pass there. Here the
    // array starts at 16, which exposes that mistake.
    IPStructureTemplate offsetArray;
    offsetArray.addVariableWithName("a", IPDataTypeFloat3);
    offsetArray.addVariableArrayWithName("rest", IPDataTypeFloat3, 3);
    const IPStructure o = offsetArray.structure();
    ASSERT_EQ(o["rest"].offset, 16u);
    std::vector<std::uint8_t> big(o.totalSize(), 0);
    o.setArrayValue(IPValue::valueWithFloat3(7, 8, 9), 2, "rest", big.data(), big.size());
    float at48;
    std::memcpy(&at48, big.data() + 48, 4);
    EXPECT_EQ(at48, 7.0f) << "element 2 of a float3 array at 16 lands at 48";

    const IPValue f3 = IPValue::valueWithFloat3(1, 1, 1);
    // The calls are deferred so that raised() can run each one. The buffer must hold the whole
    // structure even when the write itself would fit: 63 bytes are refused for element 0, which
    // ends at 16. Index 3 is refused because an array of 3 stops at 2.
    struct Case {
        std::function<void()> call;
        std::string reason;
    } cases[] = {
        {[&] { s.setArrayValue(f3, 3, "points", buffer.data(), buffer.size()); }, "index >= var.ml_arrayCount"},
        {[&] { s.setArrayValue(f3, 0, "points", buffer.data(), 63); }, "length < self.totalSize"},
        {[&] { s.setValue(IPValue::valueWithFloat(1), "scale", buffer.data(), 10); }, "length < self.totalSize"},
        {[&] { s.setValue(f3, "points", buffer.data(), buffer.size()); }, "var.ml_isArray"},
        {[&] { s.setArrayValue(f3, 0, "scale", buffer.data(), buffer.size()); }, "!var.ml_isArray"},
        {[&] { s.setValue(f3, "scale", buffer.data(), buffer.size()); }, "Value type does not match variable type"},
        {[&] { s.setValue(f3, "missing", buffer.data(), buffer.size()); }, "No variable with that name"},
        {[&] { s.setArrayValues({f3}, "points", buffer.data(), buffer.size()); }, "values.count != var.ml_arrayCount"},
        {[&] { t.structure()["missing"]; }, "No variable with that name"},
        {[&] {
             // A repeated name is refused even though the two types differ.
             IPStructureTemplate d;
             d.addVariableWithName("x", 3);
             d.addVariableWithName("x", 4);
         },
         ""},
        {[&] {
             IPStructureTemplate d;
             d.addVariableArrayWithName("x", 3, 0);
         },
         "count == 0"},
        {[&] {
             // Type 8 is not in the type table. The case includes structure(), so it accepts a
             // raise from either adding the variable or laying it out.
             IPStructureTemplate d;
             d.addVariableWithName("x", 8);
             d.structure();
         },
         ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(raised(c.call), invalid(c.reason)) << c.reason;
    }
    // Byte 63 is in the tail padding, past the end of scale at 52, so the accepted writes above
    // must not have touched it either.
    EXPECT_EQ(buffer[63], 0xAA) << "refused writes leave the buffer alone";
}

TEST(IPStructureTest, MetalStandInBuffers) {
    IPStructureTemplate t;
    t.addVariableArrayWithName("weights", IPDataTypeFloat, 2);
    const IPStructure s = t.structure();
    IPMetalDevice device;
    auto buffer = s.mtl_newBufferWithDevice(device, 0);
    ASSERT_TRUE(buffer);
    // Two floats of 4 bytes each; the buffer is exactly as long as the structure's total size.
    ASSERT_EQ(buffer->length(), 8u);
    // Passing a vector fills the whole array in one call, so it needs one value per element.
    s.mtl_setValue(std::vector<IPValue>{IPValue::valueWithFloat(0.25f), IPValue::valueWithFloat(0.75f)}, "weights",
                   *buffer);
    const auto* floats = static_cast<const float*>(buffer->contents());
    EXPECT_EQ(floats[0], 0.25f);
    EXPECT_EQ(floats[1], 0.75f);
    // 16 bytes against the structure's 8: a buffer object must match the size exactly, and being
    // larger is not enough. A single value for an array variable is also a mismatch, so the
    // expected reason shows that the size is checked first.
    IPMetalBuffer wrong(16);
    EXPECT_EQ(raised([&] { s.mtl_setValue(IPValue::valueWithFloat(1), "weights", wrong); }),
              invalid("Size of passed buffer does not match self's"));
}

} // namespace
