// JSON: conversion between Value and JSON text (UTF-8). Free functions over values; any thread.
//
// Mapping: null, booleans, strings, arrays and objects map one for one; integral numbers read as integers
// and numbers with a fraction or exponent as reals, and each is written back the same way (a real 1.0
// is written "1.0"). Integers beyond the 64-bit signed range read as reals. Data and dates have no JSON
// form: callers that store dates write them as text themselves.
#pragma once

#include <optional>

#include "Foundation/Error.h"
#include "Foundation/Value.h"

namespace fnd {

// Parses a JSON document (any value at the top). nullopt and kPropertyListReadCorruptError in the Cocoa
// domain when the text is malformed, is not valid UTF-8 or nests absurdly deep.
[[nodiscard]] std::optional<Value> jsonFromData(const Data& data, Error* error = nullptr);

// Writes a value as JSON text, indented by 2 spaces when pretty, else compact. nullopt and
// kPropertyListWriteInvalidError when the value holds data, a date, a non-finite real or text that is
// not valid UTF-8.
[[nodiscard]] std::optional<Data> dataFromJSON(const Value& value, bool pretty, Error* error = nullptr);

} // namespace fnd
