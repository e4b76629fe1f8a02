// ValueTransformers: three stateless value transformers — path strings to file URLs (reversible),
// numbers to "is zero" booleans, and strings (or arrays of strings) to their capitalised form. The null
// Value stands for "no value". Any thread.
#pragma once

#include <string>

#include "Foundation/ValueTransformer.h"

// A path string to its file URL (an absolute "file://" string); the reverse gives the URL's path. No
// value gives no value.
class EXURLFromPathStringTransformer : public fnd::ValueTransformer {
public:
    std::string transformedValueClass() const override { return "URL"; }
    bool allowsReverseTransformation() const override { return true; }
    fnd::Value transformedValue(const fnd::Value& value) const override;
    fnd::Value reverseTransformedValue(const fnd::Value& value) const override;
};

// A number to true when its double value is exactly 0.0 (so -0.0 too), else false. No value gives no
// value.
class EXIsZeroValueTransformer : public fnd::ValueTransformer {
public:
    std::string transformedValueClass() const override { return "Number"; }
    fnd::Value transformedValue(const fnd::Value& value) const override;
};

// A string to transformString of it; an array to the array of transformString of each string element, in
// order; anything else unchanged.
class EXCapitalizedStringTransformer : public fnd::ValueTransformer {
public:
    std::string transformedValueClass() const override { return "String"; }
    fnd::Value transformedValue(const fnd::Value& value) const override;
    // Every word (run of characters between white space and line breaks) with its first letter in upper
    // case and the rest in lower case. Subclasses override it to transform differently.
    virtual std::string transformString(const std::string& string) const;
};
