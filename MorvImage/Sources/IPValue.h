// IPValue: the typed constant of the kernel framework, the value of a kernel uniform (a default in a kernel's
// variable list or a parameter of a render) and of a member of a uniform structure. The data-type table
// (IPDataTypeGetInfo) gives every type its layout and its name in the kernel dialect; structures, the program
// builder and the GL conversions read it.
//
// The storage is a 64-byte, 16-byte aligned block in the padded layout of the GPU: three-component vectors and
// 3x3 matrix columns take 16 bytes. Values are plain immutable values, copied freely; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "GLValue.h"

using IPDataType = std::int64_t;
inline constexpr IPDataType IPDataTypeFloat = 3;
inline constexpr IPDataType IPDataTypeFloat2 = 4;
inline constexpr IPDataType IPDataTypeFloat3 = 5;
inline constexpr IPDataType IPDataTypeFloat4 = 6;
inline constexpr IPDataType IPDataTypeFloat2x2 = 7;
inline constexpr IPDataType IPDataTypeFloat3x3 = 11;
inline constexpr IPDataType IPDataTypeFloat4x4 = 15;
inline constexpr IPDataType IPDataTypeInt = 29;
inline constexpr IPDataType IPDataTypeInt2 = 30;
inline constexpr IPDataType IPDataTypeInt3 = 31;
inline constexpr IPDataType IPDataTypeInt4 = 32;

struct IPDataTypeInfo {
    std::size_t alignment = 0;
    std::size_t size = 0;
    std::size_t scalarSize = 0;
    std::size_t components = 0; // elements of a vector, rows of a matrix
    std::size_t columns = 0;    // 1 for scalars and vectors
    const char* name = nullptr; // the dialect's type name
};

// Raises NSInvalidArgumentException (empty reason) for a code outside the table.
const IPDataTypeInfo& IPDataTypeGetInfo(IPDataType type);

// Vector and matrix storage in the GPU's padded layout.
namespace ip {
struct float2 {
    float x = 0, y = 0;
    bool operator==(const float2&) const = default;
};
struct alignas(16) float3 {
    float x = 0, y = 0, z = 0, pad = 0;
    bool operator==(const float3& o) const { return x == o.x && y == o.y && z == o.z; }
};
struct alignas(16) float4 {
    float x = 0, y = 0, z = 0, w = 0;
    bool operator==(const float4&) const = default;
};
struct alignas(8) float2x2 {
    float2 columns[2];
    bool operator==(const float2x2&) const = default;
};
struct alignas(16) float3x3 {
    float3 columns[3];
    bool operator==(const float3x3&) const = default;
};
struct alignas(16) float4x4 {
    float4 columns[4];
    bool operator==(const float4x4&) const = default;
};
struct alignas(8) int2 {
    std::int32_t x = 0, y = 0;
    bool operator==(const int2&) const = default;
};
struct alignas(16) int3 {
    std::int32_t x = 0, y = 0, z = 0, pad = 0;
    bool operator==(const int3& o) const { return x == o.x && y == o.y && z == o.z; }
};
struct alignas(16) int4 {
    std::int32_t x = 0, y = 0, z = 0, w = 0;
    bool operator==(const int4&) const = default;
};
static_assert(sizeof(float3) == 16 && sizeof(float3x3) == 48 && sizeof(float2x2) == 16 && sizeof(int3) == 16);
} // namespace ip

// The components of a value packed without padding, matrices column by column; each component keeps its own
// representation (float bits or 32-bit integers).
struct IPPackedComponents {
    std::array<std::uint32_t, 16> words{};
    std::size_t count = 0;
    std::size_t byteCount() const { return count * 4; }
    const void* data() const { return words.data(); }
    const float* floats() const { return reinterpret_cast<const float*>(words.data()); }
    const std::int32_t* ints() const { return reinterpret_cast<const std::int32_t*>(words.data()); }
};

class IPValue {
public:
    // Copies the 64-byte storage image. Raises NSInvalidArgumentException for a type outside the eleven.
    IPValue(IPDataType type, const void* valueData);

    static IPValue valueWithFloat(float v);
    static IPValue valueWithFloat2(ip::float2 v);
    static IPValue valueWithFloat3(ip::float3 v);
    static IPValue valueWithFloat4(ip::float4 v);
    static IPValue valueWithFloat2(float x, float y) { return valueWithFloat2(ip::float2{x, y}); }
    static IPValue valueWithFloat3(float x, float y, float z) { return valueWithFloat3(ip::float3{x, y, z, 0}); }
    static IPValue valueWithFloat4(float x, float y, float z, float w) {
        return valueWithFloat4(ip::float4{x, y, z, w});
    }
    // n = 2, 3, 4; any other n ends in the type check.
    static IPValue vectorWithFloats(const float* values, std::size_t n);
    static IPValue valueWithInt(std::int32_t v);
    static IPValue valueWithInt2(ip::int2 v);
    static IPValue valueWithInt3(ip::int3 v);
    static IPValue valueWithInt4(ip::int4 v);
    static IPValue vectorWithInts(const std::int32_t* values, std::size_t n);
    static IPValue valueWithFloat2x2(const ip::float2x2& m);
    static IPValue valueWithFloat3x3(const ip::float3x3& m);
    static IPValue valueWithFloat4x4(const ip::float4x4& m);
    // n x n floats, column-major unless `transpose` (then row-major).
    static IPValue matrixWithFloats(const float* values, std::size_t n, bool transpose = false);

    IPDataType type() const { return type_; }
    // The 64-byte padded storage, valid while the value lives.
    const void* simdBytes() const { return storage_.data(); }
    IPPackedComponents bytesNoPadding() const;
    IPPackedComponents floatValues() const { return bytesNoPadding(); }
    IPPackedComponents intValues() const { return bytesNoPadding(); }

    // Each raises NSInternalInconsistencyException ("_type == IPDataType…") for another type.
    float floatValue() const;
    ip::float2 float2Value() const;
    ip::float3 float3Value() const;
    ip::float4 float4Value() const;
    std::int32_t intValue() const;
    ip::int2 int2Value() const;
    ip::int3 int3Value() const;
    ip::int4 int4Value() const;
    ip::float2x2 float2x2Value() const;
    ip::float3x3 float3x3Value() const;
    ip::float4x4 float4x4Value() const;

    bool operator==(const IPValue& other) const { return type_ == other.type_ && storage_ == other.storage_; }

private:
    template <typename T> T _get(IPDataType expected, const char* condition) const;
    IPDataType type_ = 0;
    alignas(16) std::array<std::uint8_t, 64> storage_{};
};

// The GL value with the same numbers (matrices column-major, not transposed).
GLValueRef gl_GLValue(const IPValue& value);
// One GL array value of the elements, which must all have the first element's type. Raises
// NSInvalidArgumentException "self.count < 1" for an empty array.
GLValueRef gl_GLValue(const std::vector<IPValue>& values);
