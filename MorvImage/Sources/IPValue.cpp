/*
 * Builds typed constants, reads them back and converts them to GL values, with one 64-byte padded
 * block behind each value. The factories lay their input out in a zeroed block and pass it to the
 * constructor, where the type code is checked. Typed accessors copy the block out again after an
 * exact type match, while bytesNoPadding() uses the layout table to drop the padding. The GL
 * conversions take vectors, matrices and arrays from those packed words and choose the GL factory
 * by type.
 */
#include "IPValue.h"

#include <cstring>

#include "Foundation/Error.h"
#include "IPContext.h"

namespace {

// Spells out the types the constructor's switch accepts; a type added there has to be added here
// too, or the reason will be wrong.
constexpr const char* kTypeListReason =
    "type != IPDataTypeFloat && type != IPDataTypeFloat2 && type != IPDataTypeFloat3 && type != IPDataTypeFloat4 && "
    "type != IPDataTypeInt && type != IPDataTypeInt2 && type != IPDataTypeInt3 && type != IPDataTypeInt4 && "
    "type != IPDataTypeFloat2x2 && type != IPDataTypeFloat3x3 && type != IPDataTypeFloat4x4";

template <typename T> IPValue makeValue(IPDataType type, const T& value) {
    static_assert(sizeof(T) <= 64);
    // The constructor reads all 64 bytes whatever the type, so a bare float could not be passed
    // directly. Zeroing the rest also matters for operator==, which compares the whole block: two
    // equal floats must agree in the 60 bytes they do not use.
    alignas(16) std::uint8_t storage[64] = {};
    std::memcpy(storage, &value, sizeof(T));
    return IPValue(type, storage);
}

} // namespace

// The entries are static, so the returned reference stays valid for the life of the program. Size
// counts padding and components do not: float3 has 3 components in 16 bytes, and float3x3 has 3
// columns of 16, giving 48.
const IPDataTypeInfo& IPDataTypeGetInfo(IPDataType type) {
    static const IPDataTypeInfo kFloat{4, 4, 4, 1, 1, "float"};
    static const IPDataTypeInfo kFloat2{8, 8, 4, 2, 1, "float2"};
    static const IPDataTypeInfo kFloat3{16, 16, 4, 3, 1, "float3"};
    static const IPDataTypeInfo kFloat4{16, 16, 4, 4, 1, "float4"};
    static const IPDataTypeInfo kFloat2x2{8, 16, 4, 2, 2, "float2x2"};
    static const IPDataTypeInfo kFloat3x3{16, 48, 4, 3, 3, "float3x3"};
    static const IPDataTypeInfo kFloat4x4{16, 64, 4, 4, 4, "float4x4"};
    static const IPDataTypeInfo kInt{4, 4, 4, 1, 1, "int"};
    static const IPDataTypeInfo kInt2{8, 8, 4, 2, 1, "int2"};
    static const IPDataTypeInfo kInt3{16, 16, 4, 3, 1, "int3"};
    static const IPDataTypeInfo kInt4{16, 16, 4, 4, 1, "int4"};
    switch (type) {
    case IPDataTypeFloat:
        return kFloat;
    case IPDataTypeFloat2:
        return kFloat2;
    case IPDataTypeFloat3:
        return kFloat3;
    case IPDataTypeFloat4:
        return kFloat4;
    case IPDataTypeFloat2x2:
        return kFloat2x2;
    case IPDataTypeFloat3x3:
        return kFloat3x3;
    case IPDataTypeFloat4x4:
        return kFloat4x4;
    case IPDataTypeInt:
        return kInt;
    case IPDataTypeInt2:
        return kInt2;
    case IPDataTypeInt3:
        return kInt3;
    case IPDataTypeInt4:
        return kInt4;
    default:
        IPRaise(fnd::kInvalidArgumentException, "");
    }
}

// The pointer must lead to 64 readable bytes even for a type as small as a float, because the copy
// below takes the full block.
IPValue::IPValue(IPDataType type, const void* valueData) {
    switch (type) {
    case IPDataTypeFloat:
    case IPDataTypeFloat2:
    case IPDataTypeFloat3:
    case IPDataTypeFloat4:
    case IPDataTypeInt:
    case IPDataTypeInt2:
    case IPDataTypeInt3:
    case IPDataTypeInt4:
    case IPDataTypeFloat2x2:
    case IPDataTypeFloat3x3:
    case IPDataTypeFloat4x4:
        break;
    default:
        IPRaise(fnd::kInvalidArgumentException, kTypeListReason);
    }
    type_ = type;
    std::memcpy(storage_.data(), valueData, storage_.size());
}

IPValue IPValue::valueWithFloat(float v) {
    return makeValue(IPDataTypeFloat, v);
}
IPValue IPValue::valueWithFloat2(ip::float2 v) {
    return makeValue(IPDataTypeFloat2, v);
}
IPValue IPValue::valueWithFloat3(ip::float3 v) {
    return makeValue(IPDataTypeFloat3, v);
}
IPValue IPValue::valueWithFloat4(ip::float4 v) {
    return makeValue(IPDataTypeFloat4, v);
}
IPValue IPValue::valueWithInt(std::int32_t v) {
    return makeValue(IPDataTypeInt, v);
}
IPValue IPValue::valueWithInt2(ip::int2 v) {
    return makeValue(IPDataTypeInt2, v);
}
IPValue IPValue::valueWithInt3(ip::int3 v) {
    return makeValue(IPDataTypeInt3, v);
}
IPValue IPValue::valueWithInt4(ip::int4 v) {
    return makeValue(IPDataTypeInt4, v);
}
IPValue IPValue::valueWithFloat2x2(const ip::float2x2& m) {
    return makeValue(IPDataTypeFloat2x2, m);
}
IPValue IPValue::valueWithFloat3x3(const ip::float3x3& m) {
    return makeValue(IPDataTypeFloat3x3, m);
}
IPValue IPValue::valueWithFloat4x4(const ip::float4x4& m) {
    return makeValue(IPDataTypeFloat4x4, m);
}

IPValue IPValue::vectorWithFloats(const float* values, std::size_t n) {
    // Any n but 2, 3 and 4 gives no type and fails the type check.
    alignas(16) std::uint8_t storage[64] = {};
    // The input is read only for a valid n, and is tightly packed: n = 3 takes 12 bytes and leaves
    // the fourth lane zero.
    if (n >= 2 && n <= 4) {
        std::memcpy(storage, values, n * sizeof(float));
    }
    return IPValue(n == 2 ? IPDataTypeFloat2 : n == 3 ? IPDataTypeFloat3 : n == 4 ? IPDataTypeFloat4 : 0, storage);
}

IPValue IPValue::vectorWithInts(const std::int32_t* values, std::size_t n) {
    alignas(16) std::uint8_t storage[64] = {};
    if (n >= 2 && n <= 4) {
        std::memcpy(storage, values, n * sizeof(std::int32_t));
    }
    // A bad n passes type 0, which the constructor refuses, so no value with an unset type comes
    // out.
    return IPValue(n == 2 ? IPDataTypeInt2 : n == 3 ? IPDataTypeInt3 : n == 4 ? IPDataTypeInt4 : 0, storage);
}

IPValue IPValue::matrixWithFloats(const float* values, std::size_t n, bool transpose) {
    // Type 0 marks an unsupported n: the fill below is skipped, the input is not read, and the
    // constructor raises.
    IPDataType type = n == 2 ? IPDataTypeFloat2x2 : n == 3 ? IPDataTypeFloat3x3 : n == 4 ? IPDataTypeFloat4x4 : 0;
    alignas(16) float storage[16] = {};
    if (type != 0) {
        // Columns of a 2x2 are 8 bytes apart, those of 3x3 and 4x4 16 bytes (the 3-vector padded).
        const std::size_t stride = n == 2 ? 2 : 4;
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) {
                // Here i is the input's major index, a column, or a row when transposing. For n =
                // 3, values[5] has i = 1 and j = 2: it goes to storage[1 * 4 + 2] = 6 as
                // column-major input and to storage[2 * 4 + 1] = 9 when transposed.
                const float v = values[i * n + j];
                if (transpose) {
                    storage[j * stride + i] = v;
                } else {
                    storage[i * stride + j] = v;
                }
            }
        }
    }
    return IPValue(type, storage);
}

IPPackedComponents IPValue::bytesNoPadding() const {
    const IPDataTypeInfo& info = IPDataTypeGetInfo(type_);
    IPPackedComponents packed;
    packed.count = info.components * info.columns;
    // Lanes are copied as raw 32-bit words, so float bits and integers pass through without
    // conversion.
    const auto* lanes = reinterpret_cast<const std::uint32_t*>(storage_.data());
    if (info.columns == 1) {
        // Copies by component count rather than table size, which for a float3 means 12 bytes and
        // not 16.
        std::memcpy(packed.words.data(), lanes, info.components * 4);
        return packed;
    }
    // For float3x3 this is 48 / 3 / 4 = 4 lanes, for float2x2 16 / 2 / 4 = 2. With a stride of 4
    // and 3 rows, column 1 row 2 moves from lane 6 to word 5, which drops the padding lane.
    const std::size_t stride = info.size / info.columns / 4; // lanes per storage column
    for (std::size_t c = 0; c < info.columns; ++c) {
        for (std::size_t r = 0; r < info.components; ++r) {
            packed.words[c * info.components + r] = lanes[c * stride + r];
        }
    }
    return packed;
}

// The type must match exactly; nothing is converted, so an int value does not answer floatValue().
// The condition text becomes the reason of the exception. Each accessor must pair T with the type
// code whose table size equals sizeof(T).
template <typename T> T IPValue::_get(IPDataType expected, const char* condition) const {
    if (type_ != expected) {
        IPRaise(fnd::kInternalInconsistencyException, condition);
    }
    T value;
    std::memcpy(static_cast<void*>(&value), storage_.data(), sizeof(T));
    return value;
}

float IPValue::floatValue() const {
    return _get<float>(IPDataTypeFloat, "_type == IPDataTypeFloat");
}
ip::float2 IPValue::float2Value() const {
    return _get<ip::float2>(IPDataTypeFloat2, "_type == IPDataTypeFloat2");
}
// Returns the padded 16-byte form; bytesNoPadding() gives the three components alone.
ip::float3 IPValue::float3Value() const {
    return _get<ip::float3>(IPDataTypeFloat3, "_type == IPDataTypeFloat3");
}
ip::float4 IPValue::float4Value() const {
    return _get<ip::float4>(IPDataTypeFloat4, "_type == IPDataTypeFloat4");
}
std::int32_t IPValue::intValue() const {
    return _get<std::int32_t>(IPDataTypeInt, "_type == IPDataTypeInt");
}
ip::int2 IPValue::int2Value() const {
    return _get<ip::int2>(IPDataTypeInt2, "_type == IPDataTypeInt2");
}
ip::int3 IPValue::int3Value() const {
    return _get<ip::int3>(IPDataTypeInt3, "_type == IPDataTypeInt3");
}
ip::int4 IPValue::int4Value() const {
    return _get<ip::int4>(IPDataTypeInt4, "_type == IPDataTypeInt4");
}
ip::float2x2 IPValue::float2x2Value() const {
    return _get<ip::float2x2>(IPDataTypeFloat2x2, "_type == IPDataTypeFloat2x2");
}
ip::float3x3 IPValue::float3x3Value() const {
    return _get<ip::float3x3>(IPDataTypeFloat3x3, "_type == IPDataTypeFloat3x3");
}
ip::float4x4 IPValue::float4x4Value() const {
    return _get<ip::float4x4>(IPDataTypeFloat4x4, "_type == IPDataTypeFloat4x4");
}

GLValueRef gl_GLValue(const IPValue& value) {
    const IPDataTypeInfo& info = IPDataTypeGetInfo(value.type());
    // Rows of a matrix or elements of a vector. The matrices are all square, so this one number
    // describes them fully.
    const auto size = static_cast<std::int32_t>(info.components);
    const IPPackedComponents packed = value.bytesNoPadding();
    switch (value.type()) {
    case IPDataTypeFloat:
        return GLValue::valueWithFloat(value.floatValue());
    case IPDataTypeInt:
        return GLValue::valueWithInt(value.intValue());
    case IPDataTypeFloat2x2:
    case IPDataTypeFloat3x3:
    case IPDataTypeFloat4x4:
        return GLValue::matrixWithFloats(packed.floats(), size);
    case IPDataTypeInt2:
    case IPDataTypeInt3:
    case IPDataTypeInt4:
        return GLValue::vectorWithInts(packed.ints(), size);
    // Only float2, float3 and float4 arrive here, since the table lookup above has already raised
    // for an unknown code.
    default:
        return GLValue::vectorWithFloats(packed.floats(), size);
    }
}

GLValueRef gl_GLValue(const std::vector<IPValue>& values) {
    if (values.empty()) {
        IPRaise(fnd::kInvalidArgumentException, "self.count < 1");
    }
    // The first element sets the type and size for the whole array. The loop does not compare the
    // types of the others, so the caller must pass elements of one type.
    const IPDataTypeInfo& info = IPDataTypeGetInfo(values.front().type());
    const std::size_t elementWords = info.components * info.columns;
    std::vector<std::uint32_t> data(values.size() * elementWords, 0);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const IPPackedComponents packed = values[i].bytesNoPadding();
        // Elements follow each other without gaps: two float3 values fill 6 words, the second
        // starting at word 3, and each float3x3 takes 9.
        std::memcpy(data.data() + i * elementWords, packed.data(), elementWords * 4);
    }
    const auto size = static_cast<std::int32_t>(info.components);
    const auto count = static_cast<std::int32_t>(values.size());
    // Only matrices have more than one column, so scalars and vectors go on to the choice between
    // integers and floats.
    if (info.columns >= 2) {
        return GLValue::matrixArrayWithFloats(reinterpret_cast<const float*>(data.data()), size, count);
    }
    const IPDataType type = values.front().type();
    // Relies on the four integer codes being consecutive, 29 to 32. A scalar int falls in the
    // range too, so an array of ints is passed as vectors of size 1, and an array of floats is
    // handled the same way below.
    if (type >= IPDataTypeInt && type <= IPDataTypeInt4) {
        return GLValue::vectorArrayWithInts(reinterpret_cast<const std::int32_t*>(data.data()), size, count);
    }
    return GLValue::vectorArrayWithFloats(reinterpret_cast<const float*>(data.data()), size, count);
}
