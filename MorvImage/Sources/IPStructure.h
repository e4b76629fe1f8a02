// IPStructure and IPStructureTemplate: the memory layout of a block of kernel uniforms passed to the GPU as one
// buffer. A template collects named variables in any order; `structure()` lays them out by the alignment and
// size of the data-type table (largest alignment first) and answers an immutable structure that writes IPValues
// into a caller's buffer at the right offsets and prints its layout as dialect member declarations.
//
// There is no Metal back end here: the mtl_ operations run on IPMetalDevice, a small CPU stand-in that makes
// byte buffers with a length and contents.
//
// Structures are immutable (any thread); templates are not thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "IPValue.h"

// A located variable: name, type, array count for arrays, and its alignment, element size and offset.
struct IPStructureVariable {
    std::string name;
    IPDataType type = 0;
    std::optional<std::uint64_t> arrayCount;
    std::uint64_t alignment = 0;
    std::uint64_t size = 0; // of one element
    std::uint64_t offset = 0;

    const std::string& ml_name() const { return name; }
    IPDataType ml_type() const { return type; }
    std::uint64_t ml_offset() const { return offset; }
    std::uint64_t ml_size() const { return size; }
    std::uint64_t ml_alignment() const { return alignment; }
    std::uint64_t ml_arrayCount() const { return arrayCount.value_or(0); }
    bool ml_isArray() const { return arrayCount.has_value(); }
    std::uint64_t ml_totalSize() const { return ml_isArray() ? size * *arrayCount : size; }
};

// CPU stand-ins for a Metal device and its buffers.
class IPMetalBuffer {
public:
    explicit IPMetalBuffer(std::size_t length) : bytes_(length, 0) {}
    std::size_t length() const { return bytes_.size(); }
    void* contents() { return bytes_.data(); }

private:
    std::vector<std::uint8_t> bytes_;
};

class IPMetalDevice {
public:
    std::shared_ptr<IPMetalBuffer> newBufferWithLength(std::size_t length, std::uint64_t /*options*/) {
        return std::make_shared<IPMetalBuffer>(length);
    }
};

class IPStructure {
public:
    // Numbers the variables in array order; the alignment is the largest member alignment, at least 1.
    explicit IPStructure(std::vector<IPStructureVariable> locatedVariables);

    const std::vector<IPStructureVariable>& locatedVariables() const { return locatedVariables_; }
    const std::map<std::string, std::size_t>& variableIndexes() const { return variableIndexes_; }
    std::uint64_t alignment() const { return alignment_; }
    // The last variable's end rounded up to the alignment; 0 when empty.
    std::uint64_t totalSize() const;

    // The index, or the largest signed 64-bit value for a name not in the structure.
    std::int64_t indexOfVariableWithName(const std::string& name) const;
    // Raises NSInvalidArgumentException "No variable with that name".
    const IPStructureVariable& operator[](const std::string& name) const;

    // The setters take the buffer with its length; every one raises NSInvalidArgumentException when the length is
    // below totalSize ("length < self.totalSize") or the index is at or past the array count
    // ("index >= var.ml_arrayCount"), besides the name, kind and type checks.
    void setValue(const IPValue& value, const std::string& name, void* buffer, std::size_t length) const;
    void setArrayValue(const IPValue& value, std::uint64_t index, const std::string& name, void* buffer,
                       std::size_t length) const;
    void setArrayValues(const std::vector<IPValue>& values, const std::string& name, void* buffer,
                        std::size_t length) const;

    std::string description() const;
    std::string metalMembers() const;
    const char* metalSource() const { return nullptr; }
    const char* simdCSource() const { return nullptr; }
    const char* simdCppSource() const { return nullptr; }

    // A buffer of totalSize bytes, or null when the structure is empty.
    std::shared_ptr<IPMetalBuffer> mtl_newBufferWithDevice(IPMetalDevice& device, std::uint64_t options) const;
    // Raises NSInvalidArgumentException "Size of passed buffer does not match self's" unless the buffer's length
    // is totalSize.
    void mtl_setValue(const IPValue& value, const std::string& name, IPMetalBuffer& buffer) const;
    void mtl_setValue(const std::vector<IPValue>& values, const std::string& name, IPMetalBuffer& buffer) const;

private:
    const IPStructureVariable& _variable(const std::string& name) const;
    void _checkLength(std::size_t length) const;
    std::vector<IPStructureVariable> locatedVariables_;
    std::map<std::string, std::size_t> variableIndexes_;
    std::uint64_t alignment_ = 1;
};

class IPStructureTemplate {
public:
    // Both raise NSInvalidArgumentException for a name already present (empty reason); an array count of 0
    // raises "count == 0". The type is checked only when `structure()` reads the table.
    void addVariableWithName(const std::string& name, IPDataType type);
    void addVariableArrayWithName(const std::string& name, IPDataType type, std::uint64_t count);
    void removeVariableWithName(const std::string& name) { variables_.erase(name); }
    const std::map<std::string, IPStructureVariable>& variables() const { return variables_; }
    IPStructure structure() const;

private:
    std::map<std::string, IPStructureVariable> variables_;
};
