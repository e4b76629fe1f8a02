/*
 * Checks GLValue, the holder of uniform and attribute data, first as plain memory and then through
 * GL. The GLValueTest cases set up no GL context, since they only build values and read them back.
 * The upload test uses the GLTest fixture because it compiles, links and uses a program; values go
 * in through the wrapper's setters and come back through raw glGet calls.
 */
#include <vector>

#include "GLProgram.h"
#include "GLTestSupport.h"
#include "GLValue.h"

namespace {

// With the flag, the element at row r and column c lands at index c * 3 + r: the 2 in row 0,
// column 1 moves to index 3, and the 4 in row 1, column 0 to index 1. Without it the order stays
// as given.
TEST(GLValueTest, MatricesAreStoredColumnMajorOnRequest) {
    const float rows[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    auto transposed = GLValue::matrixWithFloats(rows, 3, true);
    EXPECT_EQ(std::vector<float>(transposed->floatValues(), transposed->floatValues() + 9),
              (std::vector<float>{1, 4, 7, 2, 5, 8, 3, 6, 9}));
    auto asIs = GLValue::matrixWithFloats(rows, 3);
    EXPECT_EQ(asIs->floatValues()[1], 2);
    EXPECT_TRUE(asIs->isMatrix());
    EXPECT_FALSE(asIs->isVector());
    // Side 5 would need 25 floats and rows holds 9, so the refusal has to come before the data is
    // read.
    for (int size : {1, 5}) {
        EXPECT_EQ(raisedName([&] { GLValue::matrixWithFloats(rows, size, true); }), fnd::kInvalidArgumentException);
    }
}

// The last two cases show that element types are not converted: floats can't be read from an int
// value, nor ints from a float one.
TEST(GLValueTest, ConstructionAndAccessChecks) {
    const float f[4] = {};
    const std::int32_t i[4] = {};
    struct Case {
        const char* what;
        std::function<void()> call;
    } cases[] = {
        {"vector size 0", [&] { GLValue::vectorWithFloats(f, 0); }},
        {"vector size 5", [&] { GLValue::vectorWithInts(i, 5); }},
        {"no pointer", [&] { GLValue::vectorWithFloats(static_cast<const float*>(nullptr), 2); }},
        {"array count 0", [&] { GLValue::vectorArrayWithFloats(f, 2, 0); }},
        {"int array count 0", [&] { GLValue::vectorArrayWithInts(i, 2, 0); }},
        {"matrix array side 1", [&] { GLValue::matrixArrayWithFloats(f, 1, 1); }},
        {"floats of an int", [] { GLValue::valueWithInt(3)->floatValues(); }},
        {"ints of a float", [] { GLValue::valueWithFloat(3)->intValues(); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(raisedName(c.call), fnd::kInvalidArgumentException) << c.what;
    }
    EXPECT_EQ(GLValue::vectorWithInts(1, 2, 3)->intValues()[2], 3);
    EXPECT_EQ(GLValue::vectorWithFloats(0.5f, 1, 2, 3)->description(), "(0.500000 1.000000 2.000000 3.000000)");
}

// Element 5 is the second component of the third vector. Changing the caller's 6 to 60 must not
// reach the value, so callers may reuse their buffer at once.
TEST(GLValueTest, ArraysCopyTheCallersData) {
    std::vector<float> data = {1, 2, 3, 4, 5, 6};
    auto value = GLValue::vectorArrayWithFloats(data.data(), 2, 3);
    data[5] = 60;
    EXPECT_EQ(value->floatValues()[5], 6);
    EXPECT_TRUE(value->isArray());
    EXPECT_TRUE(value->isVector());
}

using GLValueUploadTest = GLTest;

TEST_F(GLValueUploadTest, UploadsUniformArraysAndRefusesThemAsAttributes) {
    auto vertex = GLShader::vertexShader();
    // Every uniform feeds gl_Position, because a linker may drop unused ones and their location
    // would then be -1. Indexing offsets[2] keeps all three array elements active.
    vertex->setSource("uniform vec2 offsets[3]; uniform mat3 m; uniform ivec2 n; attribute vec4 p;"
                      "void main() { gl_Position = p + vec4(offsets[2] + m[0].xy + vec2(n), 0.0, 0.0); }");
    ASSERT_TRUE(vertex->compile());
    auto fragment = GLShader::fragmentShader();
    fragment->setSource("void main() { gl_FragColor = vec4(1.0); }");
    ASSERT_TRUE(fragment->compile());
    auto program = GLProgram::program();
    program->attachShader(vertex);
    program->attachShader(fragment);
    ASSERT_TRUE(program->link());
    // glUniform calls write to the program in use, so this has to come before the uploads; the
    // glGetUniform calls name their program explicitly.
    program->use();

    const float offsets[6] = {1, 2, 3, 4, 5, 6};
    auto array = GLValue::vectorArrayWithFloats(offsets, 2, 3);
    array->setUniformAtLocation(program->uniformLocationForName("offsets"));
    float read[2] = {};
    // The third vector consists of floats 4 and 5 of the source, which are 5 and 6.
    glGetUniformfv(program->handle(), glGetUniformLocation(program->handle(), "offsets[2]"), read);
    EXPECT_EQ(read[0], 5);
    EXPECT_EQ(read[1], 6);

    const float rows[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    GLValue::matrixWithFloats(rows, 3, true)->setUniformAtLocation(program->uniformLocationForName("m"));
    float matrix[9] = {};
    glGetUniformfv(program->handle(), program->uniformLocationForName("m"), matrix);
    EXPECT_EQ(matrix[1], 4) << "GL sees the stored column-major layout";
    GLValue::vectorWithInts(7, 8)->setUniformAtLocation(program->uniformLocationForName("n"));
    GLint ints[2] = {};
    glGetUniformiv(program->handle(), program->uniformLocationForName("n"), ints);
    EXPECT_EQ(ints[1], 8);
    // GL keeps an error until it is asked for, so this one check covers all three uploads; a wrong
    // type or size would have left GL_INVALID_OPERATION.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // Arrays and ints are refused as invalid arguments, but a matrix raises a different name, so a
    // handler can't treat the three alike.
    EXPECT_EQ(raisedName([&] { array->setAttributeAtLocation(0); }), fnd::kInvalidArgumentException);
    EXPECT_EQ(raisedName([&] { GLValue::valueWithInt(1)->setAttributeAtLocation(0); }), fnd::kInvalidArgumentException);
    EXPECT_EQ(raisedName([&] { GLValue::matrixWithFloats(rows, 2)->setAttributeAtLocation(0); }),
              fnd::kInternalInconsistencyException);
    // Only three components are given; GL fills in the fourth as 1.
    GLValue::vectorWithFloats(1, 2, 3)->setAttributeAtLocation(0);
    float attribute[4] = {};
    glGetVertexAttribfv(0, GL_CURRENT_VERTEX_ATTRIB, attribute);
    EXPECT_EQ(attribute[2], 3);
    EXPECT_EQ(attribute[3], 1);
}

} // namespace
