// ValueTransformer: a conversion of one fnd::Value into another, optionally reversible, for binding
// model values to their presentation. The null Value stands for "no value". A file URL travels as its
// absolute "file://" string (see fileURLString). Subclasses hold no shared state; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "Foundation/Error.h"
#include "Foundation/Value.h"

namespace fnd {

class ValueTransformer {
public:
    virtual ~ValueTransformer() = default;

    // The kind of value transformedValue gives: "URL", "Number" or "String".
    virtual std::string transformedValueClass() const = 0;
    virtual bool allowsReverseTransformation() const { return false; }

    virtual Value transformedValue(const Value& value) const = 0;
    // The default reverses by transforming again; it throws for a transformer that allows no reverse.
    virtual Value reverseTransformedValue(const Value& value) const {
        if (!allowsReverseTransformation()) {
            throw Exception(kInvalidArgumentException, "allowsReverseTransformation() == false");
        }
        return transformedValue(value);
    }
};

// "file://" followed by the absolute path, with every byte outside the unreserved characters, "/" and the
// path delimiters "!$&'()*+,;=:@" percent-escaped.
std::string fileURLString(const std::filesystem::path& path);
// The path of a "file://" URL string with escapes resolved; nullopt for another scheme or a bad escape.
std::optional<std::filesystem::path> pathFromFileURLString(const std::string& url);

} // namespace fnd
