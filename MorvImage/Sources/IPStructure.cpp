/*
 * Lays out named variables as one block of memory and writes typed values into a caller's buffer
 * by name. A template holds variables without a layout; structure() copies them, fills in
 * alignment and size from the type table, sorts them, assigns offsets and hands the list to an
 * IPStructure. The setters find a variable through the name map, check kind, type and buffer
 * length, then copy from the value's padded storage to the variable's offset. The member
 * declarations are printed from the same ordered list, so they follow the order of the offsets.
 */
#include "IPStructure.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "EXDebug.h"
#include "Foundation/Error.h"
#include "IPContext.h"

namespace {

// Works for alignments that are not powers of two as well: 20 with 16 gives 35 / 16 * 16 = 32, and
// 32 stays 32. An alignment of 0 would divide by zero, so it leaves the value unchanged.
std::uint64_t roundUp(std::uint64_t value, std::uint64_t alignment) {
    return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

std::string arraySuffix(const IPStructureVariable& var) {
    return var.ml_isArray() ? ex_format("[%ld]", static_cast<long>(var.ml_arrayCount())) : std::string();
}

} // namespace

IPStructure::IPStructure(std::vector<IPStructureVariable> locatedVariables)
    : locatedVariables_(std::move(locatedVariables)) {
    // Loops over the member because the parameter has been moved from. A repeated name would keep
    // its last index; structure() cannot produce one, since its names are map keys.
    for (std::size_t i = 0; i < locatedVariables_.size(); ++i) {
        variableIndexes_[locatedVariables_[i].name] = i;
        alignment_ = std::max(alignment_, locatedVariables_[i].alignment);
    }
}

std::uint64_t IPStructure::totalSize() const {
    if (locatedVariables_.empty()) {
        return 0;
    }
    // The last entry marks the end of the block only while the list is in rising offset order, as
    // structure() leaves it. A float3 at 0 and a float at 16 end at 20, which rounds up to 32.
    const IPStructureVariable& last = locatedVariables_.back();
    return roundUp(last.offset + last.ml_totalSize(), alignment_);
}

std::int64_t IPStructure::indexOfVariableWithName(const std::string& name) const {
    auto it = variableIndexes_.find(name);
    return it == variableIndexes_.end() ? std::numeric_limits<std::int64_t>::max()
                                        : static_cast<std::int64_t>(it->second);
}

// The reference points into locatedVariables_, so it must not outlive the structure.
const IPStructureVariable& IPStructure::_variable(const std::string& name) const {
    auto it = variableIndexes_.find(name);
    if (it == variableIndexes_.end()) {
        IPRaise(fnd::kInvalidArgumentException, "No variable with that name");
    }
    return locatedVariables_[it->second];
}

const IPStructureVariable& IPStructure::operator[](const std::string& name) const {
    return _variable(name);
}

void IPStructure::_checkLength(std::size_t length) const {
    if (length < totalSize()) {
        IPRaise(fnd::kInvalidArgumentException, "length < self.totalSize");
    }
}

void IPStructure::setValue(const IPValue& value, const std::string& name, void* buffer, std::size_t length) const {
    const IPStructureVariable& var = _variable(name);
    if (var.ml_isArray()) {
        IPRaise(fnd::kInvalidArgumentException, "var.ml_isArray");
    }
    if (value.type() != var.type) {
        IPRaise(fnd::kInvalidArgumentException, "Value type does not match variable type");
    }
    // The buffer must hold the whole structure, not just this member, so one that ends right after
    // the variable can still be refused.
    _checkLength(length);
    // With sizes from the type table a float3 writes 16 bytes, its padding lane included.
    std::memcpy(static_cast<std::uint8_t*>(buffer) + var.offset, value.simdBytes(), var.size);
}

void IPStructure::setArrayValue(const IPValue& value, std::uint64_t index, const std::string& name, void* buffer,
                                std::size_t length) const {
    const IPStructureVariable& var = _variable(name);
    if (!var.ml_isArray()) {
        IPRaise(fnd::kInvalidArgumentException, "!var.ml_isArray");
    }
    if (value.type() != var.type) {
        IPRaise(fnd::kInvalidArgumentException, "Value type does not match variable type");
    }
    if (index >= var.ml_arrayCount()) {
        IPRaise(fnd::kInvalidArgumentException, "index >= var.ml_arrayCount");
    }
    _checkLength(length);
    // Every size in the type table is a multiple of its alignment, so the stride equals the size
    // and agrees with ml_totalSize(), which multiplies size by count. Element 2 of a float3 array
    // at offset 16 lands at 16 + 16 * 2 = 48.
    const std::uint64_t stride = roundUp(var.size, var.alignment);
    std::memcpy(static_cast<std::uint8_t*>(buffer) + var.offset + stride * index, value.simdBytes(), var.size);
}

void IPStructure::setArrayValues(const std::vector<IPValue>& values, const std::string& name, void* buffer,
                                 std::size_t length) const {
    const IPStructureVariable& var = _variable(name);
    // A variable that is not an array counts as 0 here, so passing values for it fails this check
    // rather than the array check in setArrayValue().
    if (values.size() != var.ml_arrayCount()) {
        IPRaise(fnd::kInvalidArgumentException, "values.count != var.ml_arrayCount");
    }
    // Each element is checked as it is written, so when one has the wrong type the elements before
    // it are already in the buffer.
    for (std::size_t i = 0; i < values.size(); ++i) {
        setArrayValue(values[i], i, name, buffer, length);
    }
}

std::string IPStructure::description() const {
    std::string text = "{\n";
    for (const IPStructureVariable& var : locatedVariables_) {
        // The size printed is that of the whole variable: a float3 array of 2 shows 32, not 16.
        text += ex_format("\t%s %s%s; //<offset: %ld, alignment: %ld, size: %ld>\n", IPDataTypeGetInfo(var.type).name,
                          var.name.c_str(), arraySuffix(var).c_str(), static_cast<long>(var.offset),
                          static_cast<long>(var.alignment), static_cast<long>(var.ml_totalSize()));
    }
    text += ex_format("} //<size: %ld>\n", static_cast<long>(totalSize()));
    return text;
}

std::string IPStructure::metalMembers() const {
    std::string text;
    for (const IPStructureVariable& var : locatedVariables_) {
        // Everything goes on one line with a space after each member, as in "float3 a; float b[2];
        // ". The order must stay that of the offsets, or the declared members would no longer
        // match where the setters write.
        text += ex_format("%s%s %s%s;%s", "", IPDataTypeGetInfo(var.type).name, var.name.c_str(),
                          arraySuffix(var).c_str(), " ");
    }
    return text;
}

std::shared_ptr<IPMetalBuffer> IPStructure::mtl_newBufferWithDevice(IPMetalDevice& device,
                                                                    std::uint64_t options) const {
    const std::uint64_t size = totalSize();
    return size == 0 ? nullptr : device.newBufferWithLength(size, options);
}

void IPStructure::mtl_setValue(const IPValue& value, const std::string& name, IPMetalBuffer& buffer) const {
    // Stricter than setValue(), which also accepts a longer buffer: here the length must match
    // exactly.
    if (buffer.length() != totalSize()) {
        IPRaise(fnd::kInvalidArgumentException, "Size of passed buffer does not match self's");
    }
    setValue(value, name, buffer.contents(), buffer.length());
}

void IPStructure::mtl_setValue(const std::vector<IPValue>& values, const std::string& name,
                               IPMetalBuffer& buffer) const {
    if (buffer.length() != totalSize()) {
        IPRaise(fnd::kInvalidArgumentException, "Size of passed buffer does not match self's");
    }
    setArrayValues(values, name, buffer.contents(), buffer.length());
}

void IPStructureTemplate::addVariableWithName(const std::string& name, IPDataType type) {
    if (variables_.contains(name)) {
        IPRaise(fnd::kInvalidArgumentException, "");
    }
    // Alignment, size and offset stay 0 in the template; structure() sets them on its own copies.
    IPStructureVariable var;
    var.name = name;
    var.type = type;
    variables_[name] = var;
}

void IPStructureTemplate::addVariableArrayWithName(const std::string& name, IPDataType type, std::uint64_t count) {
    if (variables_.contains(name)) {
        IPRaise(fnd::kInvalidArgumentException, "");
    }
    if (count == 0) {
        IPRaise(fnd::kInvalidArgumentException, "count == 0");
    }
    IPStructureVariable var;
    var.name = name;
    var.type = type;
    // A count of 1 still makes an array: it prints as "[1]" and is written with setArrayValue(),
    // not setValue().
    var.arrayCount = count;
    variables_[name] = var;
}

IPStructure IPStructureTemplate::structure() const {
    std::vector<IPStructureVariable> located;
    for (const auto& [name, var] : variables_) {
        IPStructureVariable copy = var;
        const IPDataTypeInfo& info = IPDataTypeGetInfo(var.type);
        copy.alignment = info.alignment;
        copy.size = info.size;
        located.push_back(copy);
    }
    // Largest alignment and size first leave no gaps between members but the ones the alignment forces.
    std::sort(located.begin(), located.end(), [](const IPStructureVariable& a, const IPStructureVariable& b) {
        if (a.alignment != b.alignment) {
            return a.alignment > b.alignment;
        }
        // This is the size of one element, so an array's count has no effect on its place.
        if (a.size != b.size) {
            return a.size > b.size;
        }
        // Type and then name settle the remaining ties. Names are unique, so no two entries
        // compare equal and the same variables get the same layout in whatever order they were
        // added.
        if (a.type != b.type) {
            return a.type < b.type;
        }
        return a.name < b.name;
    });
    // For a float, a float2 and a float3 the sorted order is float3 at 0, float2 at 16 and float
    // at 24. The end is then 28, and totalSize() rounds it up to 32.
    std::uint64_t end = 0;
    for (IPStructureVariable& var : located) {
        var.offset = roundUp(end, var.alignment);
        end = var.offset + var.ml_totalSize();
    }
    return IPStructure(std::move(located));
}
