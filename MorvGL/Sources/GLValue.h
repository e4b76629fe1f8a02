// GLValue: an immutable typed value for a shader uniform or a constant vertex attribute: an int or float
// scalar, a vector of 2 to 4 components, a square float matrix of side 2 to 4, or an array of any of these.
// Matrices are stored column-major as OpenGL ES expects (a caller with row-major data asks for a
// transpose); uploads never ask GL to transpose. Values are shared through std::shared_ptr and may be read
// from any thread; uploading needs a current context.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "GLES/GL.h"

class GLValue {
public:
    // Construction; invalid sizes, a missing pointer or a count of 0 raise NSInvalidArgumentException.
    static std::shared_ptr<GLValue> valueWithInt(std::int32_t v);
    static std::shared_ptr<GLValue> vectorWithInts(std::int32_t a, std::int32_t b);
    static std::shared_ptr<GLValue> vectorWithInts(std::int32_t a, std::int32_t b, std::int32_t c);
    static std::shared_ptr<GLValue> vectorWithInts(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d);
    static std::shared_ptr<GLValue> vectorWithInts(const std::int32_t* values, std::int32_t size);
    static std::shared_ptr<GLValue> vectorArrayWithInts(const std::int32_t* values, std::int32_t size,
                                                        std::int32_t count);
    static std::shared_ptr<GLValue> valueWithFloat(float v);
    static std::shared_ptr<GLValue> vectorWithFloats(float a, float b);
    static std::shared_ptr<GLValue> vectorWithFloats(float a, float b, float c);
    static std::shared_ptr<GLValue> vectorWithFloats(float a, float b, float c, float d);
    static std::shared_ptr<GLValue> vectorWithFloats(const float* values, std::int32_t size);
    static std::shared_ptr<GLValue> vectorArrayWithFloats(const float* values, std::int32_t size, std::int32_t count);
    static std::shared_ptr<GLValue> matrixWithFloats(const float* values, std::int32_t size, bool transpose = false);
    static std::shared_ptr<GLValue> matrixArrayWithFloats(const float* values, std::int32_t size, std::int32_t count);

    std::int32_t size() const { return mSize; }
    std::int32_t count() const { return mCount; }
    GLenum type() const { return mType; }
    bool isMatrix() const { return mIsMatrix; }
    bool isArray() const { return mIsArray; }
    bool isVector() const { return !mIsMatrix; }
    // The components; raise NSInvalidArgumentException for the other component type.
    const float* floatValues() const;
    const std::int32_t* intValues() const;
    // "(%f %f %f %f)" of the first four inline components read as floats.
    std::string description() const;

    // Raise NSInternalInconsistencyException (or NSInvalidArgumentException for arrays and ints as
    // attributes) for what GL cannot express.
    void setUniformAtLocation(std::int32_t location) const;
    void setAttributeAtLocation(std::int32_t location) const;

    GLValue() = default;

private:
    // A value of `type` holding the `components` 32-bit components at `values`: in place, or (an array) in storage
    // of its own. Raises for a side outside 1 to 4 (2 to 4 for a matrix), no values, or an array of none.
    static std::shared_ptr<GLValue> _withComponents(GLenum type, std::int32_t size, std::int32_t count, bool isMatrix,
                                                    bool isArray, const void* values, std::size_t components);
    const void* _components() const;
    std::int32_t mSize = 0;
    std::int32_t mCount = 1;
    GLenum mType = 0;
    std::uint32_t mValues[16] = {};
    std::vector<std::uint32_t> mValuesArrayData;
    bool mIsMatrix = false;
    bool mIsArray = false;
};

using GLValueRef = std::shared_ptr<GLValue>;
