/*
 * Stores a uniform or attribute value as 32-bit components tagged with type, size and shape, and
 * sends it through the GL call that fits. The factories end in _withComponents, which checks the
 * arguments and copies the numbers, so the caller's memory may go away afterwards. Single values
 * live in mValues and arrays in mValuesArrayData; _components picks between them for the typed
 * getters. The two setters choose the GL function from the tags and raise when none fits.
 */
#include "GLValue.h"

#include <cstring>

#include "EXDebug.h"
#include "Foundation/Error.h"

namespace {

[[noreturn]] void raiseInvalidArgumentOfValue() {
    throw fnd::Exception(fnd::kInvalidArgumentException, "");
}
[[noreturn]] void raiseInconsistencyOfValue() {
    throw fnd::Exception(fnd::kInternalInconsistencyException, "");
}

} // namespace

std::shared_ptr<GLValue> GLValue::valueWithInt(std::int32_t v) {
    return vectorWithInts(&v, 1);
}

std::shared_ptr<GLValue> GLValue::vectorWithInts(std::int32_t a, std::int32_t b) {
    std::int32_t v[] = {a, b};
    return vectorWithInts(v, 2);
}

std::shared_ptr<GLValue> GLValue::vectorWithInts(std::int32_t a, std::int32_t b, std::int32_t c) {
    std::int32_t v[] = {a, b, c};
    return vectorWithInts(v, 3);
}

std::shared_ptr<GLValue> GLValue::vectorWithInts(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) {
    std::int32_t v[] = {a, b, c, d};
    return vectorWithInts(v, 4);
}

// components is the total number of 32-bit words and has to agree with the shape: an array of 2
// vectors of size 3 has 6 words, or 24 bytes.
std::shared_ptr<GLValue> GLValue::_withComponents(GLenum type, std::int32_t size, std::int32_t count, bool isMatrix,
                                                  bool isArray, const void* values, std::size_t components) {
    // A matrix starts at size 2, a vector at 1. A negative size has already become a huge
    // components value in the caller, but it is refused here before that value is used.
    if (size < (isMatrix ? 2 : 1) || size > 4 || !values || (isArray && count == 0)) {
        raiseInvalidArgumentOfValue();
    }
    auto value = std::make_shared<GLValue>();
    value->mType = type;
    value->mSize = size;
    value->mCount = count;
    value->mIsMatrix = isMatrix;
    value->mIsArray = isArray;
    std::uint32_t* storage = value->mValues;
    if (isArray) {
        value->mValuesArrayData.resize(components);
        storage = value->mValuesArrayData.data();
    }
    // Ints and floats are both four bytes wide, so the bits are copied unchanged and mType alone
    // tells how to read them back.
    std::memcpy(storage, values, components * 4);
    return value;
}

std::shared_ptr<GLValue> GLValue::vectorWithInts(const std::int32_t* values, std::int32_t size) {
    return _withComponents(GL_INT, size, 1, false, false, values, std::size_t(size));
}

std::shared_ptr<GLValue> GLValue::vectorArrayWithInts(const std::int32_t* values, std::int32_t size,
                                                      std::int32_t count) {
    return _withComponents(GL_INT, size, count, false, true, values, std::size_t(size) * std::size_t(count));
}

std::shared_ptr<GLValue> GLValue::valueWithFloat(float v) {
    return vectorWithFloats(&v, 1);
}

std::shared_ptr<GLValue> GLValue::vectorWithFloats(float a, float b) {
    float v[] = {a, b};
    return vectorWithFloats(v, 2);
}

std::shared_ptr<GLValue> GLValue::vectorWithFloats(float a, float b, float c) {
    float v[] = {a, b, c};
    return vectorWithFloats(v, 3);
}

std::shared_ptr<GLValue> GLValue::vectorWithFloats(float a, float b, float c, float d) {
    float v[] = {a, b, c, d};
    return vectorWithFloats(v, 4);
}

std::shared_ptr<GLValue> GLValue::vectorWithFloats(const float* values, std::int32_t size) {
    return _withComponents(GL_FLOAT, size, 1, false, false, values, std::size_t(size));
}

std::shared_ptr<GLValue> GLValue::vectorArrayWithFloats(const float* values, std::int32_t size, std::int32_t count) {
    return _withComponents(GL_FLOAT, size, count, false, true, values, std::size_t(size) * std::size_t(count));
}

// The uniform calls pass GL_FALSE for transposing, the only value ES 2 allows, so the stored order
// must be column by column. Input in row order needs transpose, which rearranges the numbers here.
std::shared_ptr<GLValue> GLValue::matrixWithFloats(const float* values, std::int32_t size, bool transpose) {
    // _withComponents checks the size too, but only after the loop has filled stored: a size of 5
    // would write 25 floats into 16.
    if (size < 2 || size > 4 || !values) {
        raiseInvalidArgumentOfValue();
    }
    float stored[16] = {};
    for (std::int32_t r = 0; r < size; ++r) {
        for (std::int32_t c = 0; c < size; ++c) {
            // With size 2 and input 1 2 3 4, transposing stores 1 3 2 4: r 0 and c 1 fill
            // stored[1] from values[2].
            stored[r * size + c] = transpose ? values[c * size + r] : values[r * size + c];
        }
    }
    return _withComponents(GL_FLOAT, size, 1, true, false, stored, std::size_t(size) * std::size_t(size));
}

// The floats are stored as they come, so each matrix must already be in column order. Two 3x3
// matrices take 18 floats, one matrix after the other.
std::shared_ptr<GLValue> GLValue::matrixArrayWithFloats(const float* values, std::int32_t size, std::int32_t count) {
    return _withComponents(GL_FLOAT, size, count, true, true, values,
                           std::size_t(size) * std::size_t(size) * std::size_t(count));
}

const void* GLValue::_components() const {
    return mIsArray ? mValuesArrayData.data() : mValues;
}

// The pointer leads into this object's own storage and is valid only while the object lives. An
// int value raises; it is not converted.
const float* GLValue::floatValues() const {
    if (mType != GL_FLOAT) {
        raiseInvalidArgumentOfValue();
    }
    return static_cast<const float*>(_components());
}

const std::int32_t* GLValue::intValues() const {
    if (mType != GL_INT) {
        raiseInvalidArgumentOfValue();
    }
    return static_cast<const std::int32_t*>(_components());
}

std::string GLValue::description() const {
    float f[4];
    std::memcpy(f, mValues, sizeof f);
    return ex_format("(%f %f %f %f)", f[0], f[1], f[2], f[3]);
}

// Writes to the program currently in use, so that program must be the one the location came from.
// Single values carry a count of 1, which lets the same GL calls serve them and arrays.
void GLValue::setUniformAtLocation(std::int32_t location) const {
    if (mIsMatrix && mType == GL_FLOAT) {
        const float* v = floatValues();
        switch (mSize) {
        case 4:
            return glUniformMatrix4fv(location, mCount, GL_FALSE, v);
        case 3:
            return glUniformMatrix3fv(location, mCount, GL_FALSE, v);
        case 2:
            return glUniformMatrix2fv(location, mCount, GL_FALSE, v);
        }
    } else if (!mIsMatrix && mType == GL_FLOAT) {
        const float* v = floatValues();
        switch (mSize) {
        case 1:
            return glUniform1fv(location, mCount, v);
        case 2:
            return glUniform2fv(location, mCount, v);
        case 3:
            return glUniform3fv(location, mCount, v);
        case 4:
            return glUniform4fv(location, mCount, v);
        }
    } else if (!mIsMatrix && mType == GL_INT) {
        const std::int32_t* v = intValues();
        switch (mSize) {
        case 1:
            return glUniform1iv(location, mCount, v);
        case 2:
            return glUniform2iv(location, mCount, v);
        case 3:
            return glUniform3iv(location, mCount, v);
        case 4:
            return glUniform4iv(location, mCount, v);
        }
    }
    // The matching cases have returned by now, so no GL call fits the stored type and size.
    raiseInconsistencyOfValue();
}

// Sets the constant that GL uses for the attribute while its vertex array is disabled. Only single
// float vectors qualify, since ES 2 has no integer attributes. GL fills missing components from 0,
// 0, 0, 1, so a value (5, 6) reads as (5, 6, 0, 1) in a vec4.
void GLValue::setAttributeAtLocation(std::int32_t location) const {
    if (mIsMatrix) {
        raiseInconsistencyOfValue();
    }
    if (mIsArray || mType != GL_FLOAT) {
        raiseInvalidArgumentOfValue();
    }
    const float* v = floatValues();
    const auto index = static_cast<GLuint>(location);
    switch (mSize) {
    case 1:
        return glVertexAttrib1fv(index, v);
    case 2:
        return glVertexAttrib2fv(index, v);
    case 3:
        return glVertexAttrib3fv(index, v);
    case 4:
        return glVertexAttrib4fv(index, v);
    }
    raiseInconsistencyOfValue();
}
