// IPKernel: one image-processing kernel of the image library: a body in the library's kernel dialect, run once
// per output pixel, with the declarations the body needs (samplers, uniforms, varyings, shared code, an output
// swizzle, framebuffer reading) and a kernel ID that names the compiled program. IPOpenGLContext compiles a
// kernel into an OpenGL ES program (cached under a key that starts with the ID) and renders it over a rectangle.
//
// The dialect: `result` is the four-component output; u(name) a uniform, v(name) a varying, s(name) or the bare
// name a sampler; sampleRaw(sampler, coord), samplerTransform(sampler, coord), sample(sampler, coord) and
// destCoord() read images and the destination; IPFUNC stands before helper functions of included code. Sources
// are generated with meta-variables (name%I, name%F, name%S) and repeat blocks (repeat { … $I $J $IC $JC … }),
// expanded by class operations before the text becomes a kernel.
//
// The factories (swizzle, resampling, downsampling, averaging, Gaussian, compositing, colour kernels) are class
// operations too. Kernels are immutable after construction and may be shared between threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "IPValue.h"

// A two-dimensional repeat count (i, j).
struct IPRepeatCount {
    std::uint32_t i = 0;
    std::uint32_t j = 0;
    bool operator==(const IPRepeatCount&) const = default;
};

// A variable description: name, type, and for arrays the element count, for repeated variables the repeat count,
// optionally a default value (an array of values for an array variable).
struct IPKernelVariable {
    std::string name;
    IPDataType type = 0;
    std::optional<std::uint64_t> arraySize;
    std::optional<IPRepeatCount> repeatCount;
    std::optional<IPValue> defaultValue;
    std::optional<std::vector<IPValue>> defaultValues;
};

// A sampler description: name, dimension (1, 2 or 3) and hints ("rect2D": a rectangle texture).
struct IPKernelSampler {
    std::string name;
    std::int64_t dimension = 2;
    std::vector<std::string> hints;
};

// Description makers; each raises NSInvalidArgumentException with the failed condition for bad arguments.
IPKernelVariable ip_variableWithName(const std::string& name, IPDataType type,
                                     std::optional<IPValue> defaultValue = std::nullopt);
// "c == 0"; "c != values.count".
IPKernelVariable ip_variableArrayWithName(const std::string& name, IPDataType type, std::uint64_t count,
                                          std::optional<std::vector<IPValue>> defaultValues = std::nullopt);
// "rc.i == 0 || rc.j == 0".
IPKernelVariable ip_repeatedVariablesWithName(const std::string& name, IPDataType type, IPRepeatCount repeatCount,
                                              std::optional<IPValue> defaultValue = std::nullopt);
// "name == ((void *)0)" for a missing name.
IPKernelSampler ip_samplerWithName(const std::optional<std::string>& name, std::int64_t dimension,
                                   const std::vector<std::string>& hints = {});

// Readers of descriptions.
inline const std::string& ip_variableName(const IPKernelVariable& v) {
    return v.name;
}
inline IPDataType ip_variableType(const IPKernelVariable& v) {
    return v.type;
}
inline bool ip_variableIsArray(const IPKernelVariable& v) {
    return v.arraySize.has_value();
}
inline std::uint64_t ip_variableArrayCount(const IPKernelVariable& v) {
    return v.arraySize.value_or(0);
}
inline bool ip_variableIsRepeated(const IPKernelVariable& v) {
    return v.repeatCount.has_value();
}
inline IPRepeatCount ip_variableRepeatCount(const IPKernelVariable& v) {
    return v.repeatCount.value_or(IPRepeatCount{});
}
// Single variables only ("[self ip_variableIsArray]" otherwise).
std::optional<IPValue> ip_variableDefaultValue(const IPKernelVariable& v);
// Array variables only ("![self ip_variableIsArray]" otherwise).
std::optional<std::vector<IPValue>> ip_variableDefaultValues(const IPKernelVariable& v);
inline const std::string& ip_samplerName(const IPKernelSampler& s) {
    return s.name;
}
inline std::int64_t ip_samplerDimension(const IPKernelSampler& s) {
    return s.dimension;
}
inline const std::vector<std::string>& ip_samplerHints(const IPKernelSampler& s) {
    return s.hints;
}

// Replaces every occurrence of `from` in `text`, left to right; inserted text is not searched again.
void IPReplaceAll(std::string& text, const std::string& from, const std::string& to);

// "_%d_%d", and a name followed by it.
std::string ip_repeatedVariablesSuffix(std::uint32_t i, std::uint32_t j);
std::string ip_stringWithRepeatSuffix(const std::string& name, std::uint32_t i, std::uint32_t j);

// What a kernel is made with; every field optional.
struct IPKernelOptions {
    std::vector<std::string> samplerNames; // one 2-D sampler per name, after `samplers`
    std::vector<IPKernelSampler> samplers; // the kernel's first samplers
    std::vector<IPKernelVariable> uniformVariables;
    std::vector<IPKernelVariable> varyingVariables;
    std::optional<std::string> varyingComputationSource;
    std::optional<std::string> includedSource;
    std::optional<std::string> includedFragmentSource;
    std::optional<std::string> includedVertexSource;
    bool framebufferReading = false;
    std::optional<std::string> outputSwizzle; // "rgba" when absent
    std::optional<std::string> kernelID;      // replaces the computed ID
};

inline constexpr const char* IPSamplingFunctionLinear = "linear";
inline constexpr const char* IPSamplingFunctionLanczos = "lanczos";
inline constexpr const char* IPSamplingFunctionMagic = "magic";

// A value for a meta-variable: an integer, a float or a string.
struct IPMetaValue {
    enum class Kind { Number, String } kind = Kind::Number;
    double number = 0;
    std::string string;
    IPMetaValue(int v) : number(v) {}
    IPMetaValue(std::int64_t v) : number(static_cast<double>(v)) {}
    IPMetaValue(double v) : number(v) {}
    IPMetaValue(float v) : number(v) {}
    IPMetaValue(const char* s) : kind(Kind::String), string(s) {}
    IPMetaValue(std::string s) : kind(Kind::String), string(std::move(s)) {}
};

class IPKernel;
using IPKernelRef = std::shared_ptr<const IPKernel>;

class IPKernel {
public:
    // Raises NSInvalidArgumentException for a second default or a second description of one name
    // ("defaultValues[name] != ((void *)0)", "indexesVariables[name] != ((void *)0)").
    explicit IPKernel(std::string source, const IPKernelOptions& options = {});
    static IPKernelRef kernelWithSource(std::string source, const IPKernelOptions& options = {});

    const std::string& source() const { return source_; }
    const std::string& kernelID() const { return kernelID_; }
    const std::string& metalKernelID() const { return kernelID_; }
    const std::string& outputSwizzle() const { return outputSwizzle_; }
    const std::vector<IPKernelSampler>& samplers() const { return samplers_; }
    const std::vector<IPKernelVariable>& uniformVariables() const { return uniformVariables_; }
    const std::map<std::string, IPKernelVariable>& indexedUniformVariables() const { return indexedUniforms_; }
    const std::map<std::string, IPValue>& defaultUniformValues() const { return defaultUniformValues_; }
    const std::vector<IPKernelVariable>& varyingVariables() const { return varyingVariables_; }
    const std::map<std::string, IPKernelVariable>& indexedVaryingVariables() const { return indexedVaryings_; }
    const std::optional<std::string>& varyingComputationSource() const { return varyingComputationSource_; }
    const std::optional<std::string>& includedSource() const { return includedSource_; }
    const std::optional<std::string>& includedFragmentSource() const { return includedFragmentSource_; }
    const std::optional<std::string>& includedVertexSource() const { return includedVertexSource_; }
    const std::vector<std::string>& requiredExtensions() const { return requiredExtensions_; }
    bool readsFramebuffer() const { return readsFramebuffer_; }

    // "com.morvane.MorvImage.<name>".
    static std::string prefixedKernelIDWithName(const std::string& name);
    // 32 lowercase hex digits of the MD5 of the UTF-8 bytes.
    static std::string MD5FromString(const std::string& string);
    // Replaces name%I, name%F (six decimals) and name%S placeholders; values no placeholder used are logged as a
    // warning. Raises for a placeholder without value, of the wrong kind, or replaced by an empty text.
    static std::string sourceByReplacingMetaVariableInSource(const std::string& source,
                                                             const std::map<std::string, IPMetaValue>& values);
    // Unrolls every repeat block over the count; raises "Unexpected end" for a block without braces.
    static std::string sourceByExpandingRepeatBlocksInSource(const std::string& source, IPRepeatCount repeatCount);

    // Factories. Channel codes: 0 "r"/float, 1 "rg"/float2, 2 "rgb"/float3, 3 "rgba"/float4 (others raise
    // NSInternalInconsistencyException "res == ((void *)0)"). Axis: 0 horizontal, 1 vertical.
    static std::string swizzleForChannel(std::int64_t channel);
    static std::string typeForChannel(std::int64_t channel);
    static std::optional<std::string> labelForAxis(std::int64_t axis);
    static std::optional<std::string> gl_labelForAxis(std::int64_t axis) { return labelForAxis(axis); }
    static IPKernelRef kernelForSwizzling(const std::string& swizzle);
    static IPKernelRef kernelForResampling(std::int64_t channel);
    static IPKernelRef kernelForResamplingInputChannel(std::int64_t inputChannel, std::int64_t outputChannel);
    static IPKernelRef kernelFor2xDownsampling(std::int64_t channel, const std::string& samplingFunction);
    static IPKernelRef kernelFor4PointResampling(std::int64_t channel, std::int64_t axis,
                                                 const std::optional<std::string>& samplingFunction);
    static IPKernelRef kernelForAveraging(std::int64_t channel, std::int32_t sizeX, std::int32_t sizeY);
    static IPKernelRef kernelForDownsamplingX(std::int32_t x, std::int32_t y, std::int64_t channel) {
        return kernelForAveraging(channel, x, y);
    }
    static IPKernelRef kernelFor8x4RedDownsampling();
    static IPKernelRef kernelFor4x8RedDownsampling();
    static IPKernelRef kernelForLinear7GaussianFilter(std::int64_t channel, std::int64_t axis);
    static IPKernelRef kernelForCompositing(std::int64_t channel, const std::string& name,
                                            const std::vector<IPKernelVariable>& uniforms, const std::string& source);
    static IPKernelRef _kernelForCompositing(std::int64_t channel, const std::string& name,
                                             const std::string& compositeSource);
    // 0 "diff", 1 "sqrdiff"; others raise "Not implemented".
    static IPKernelRef kernelForCompositing(std::int64_t channel, std::int64_t operation);
    static IPKernelRef _colorKernel(std::int64_t channel, const std::string& name, const std::string& source);

private:
    std::string _computedKernelID() const;
    std::string source_;
    std::string kernelID_;
    std::string outputSwizzle_;
    std::vector<IPKernelSampler> samplers_;
    std::vector<IPKernelVariable> uniformVariables_;
    std::map<std::string, IPKernelVariable> indexedUniforms_;
    std::map<std::string, IPValue> defaultUniformValues_;
    std::vector<IPKernelVariable> varyingVariables_;
    std::map<std::string, IPKernelVariable> indexedVaryings_;
    std::optional<std::string> varyingComputationSource_;
    std::optional<std::string> includedSource_;
    std::optional<std::string> includedFragmentSource_;
    std::optional<std::string> includedVertexSource_;
    std::vector<std::string> requiredExtensions_;
    bool readsFramebuffer_ = false;
};
