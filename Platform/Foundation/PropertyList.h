// PropertyList: conversion between Value and property lists in XML or binary form, and atomic reading
// and writing of property-list files. Free functions over values; any thread.
//
// Mapping: booleans, integers (64-bit signed), reals, strings, data, dates, arrays and dictionaries map to
// their property-list kinds one for one. A null Value has no property-list form: writing one is an error.
// XML dates carry whole seconds only (the binary form keeps fractions), and the underlying library stores
// dates as 32-bit seconds from 2001, so dates outside about 1933...2069 cannot be written; it also loses
// the sign of a date less than one second before 2001-01-01 00:00:00. Keyed-archive
// UIDs read as a dictionary {"CF$UID": n}. Reading rejects corrupt, truncated and absurdly nested input
// with an error.
#pragma once

#include <filesystem>
#include <optional>

#include "Foundation/AtomicFileWriter.h"
#include "Foundation/Error.h"
#include "Foundation/Value.h"

namespace fnd {

enum class PropertyListFormat { XML, Binary };

// Parses a property list, XML or binary (detected from the bytes). nullopt and an error in the Cocoa
// domain (kPropertyListReadCorruptError) when the bytes are not a property list.
[[nodiscard]] std::optional<Value> propertyListFromData(const Data& data, Error* error = nullptr);

// Serialises a value. nullopt and kPropertyListWriteInvalidError when the value holds a null, a string or
// key that is not valid UTF-8 or holds a NUL character, or a date out of range.
[[nodiscard]] std::optional<Data> dataFromPropertyList(const Value& value, PropertyListFormat format,
                                                       Error* error = nullptr);

// Reads a property-list file. A missing or unreadable file gives a POSIX error with the path.
[[nodiscard]] std::optional<Value> readPropertyListFile(const std::filesystem::path& path, Error* error = nullptr);

// Writes a property-list file through AtomicFileWriter: readers see the old or the new file, never a part, and
// the new one survives a power cut once the call has returned.
[[nodiscard]] bool writePropertyListFile(const std::filesystem::path& path, const Value& value,
                                         PropertyListFormat format, Error* error = nullptr);

// Reads a whole file. Shared with other readers of this layer. (Whole files are written with
// writeFileDataAtomically, AtomicFileWriter.h.)
[[nodiscard]] std::optional<Data> readFileData(const std::filesystem::path& path, Error* error = nullptr);

} // namespace fnd
