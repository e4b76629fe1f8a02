// Dictionary additions: typed reads and writes on fnd::Dictionary, and geometry kept as small dictionaries of
// real numbers: a size {"w", "h"}, a point {"x", "y"}, a rectangle {"x", "y", "w", "h"} (origin and size).
// A rectangle can also be kept as text in the form "{{x, y}, {w, h}}" or boxed in a Value (ValueAdditions.h).
// Pure functions on values; any thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "Foundation/Value.h"
#include "Graphics/Geometry.h"

fnd::Dictionary ex_dictionaryWithCGSize(const gfx::Size& size);
fnd::Dictionary ex_dictionaryWithCGPoint(const gfx::Point& point);
fnd::Dictionary ex_dictionaryWithCGRect(const gfx::Rect& rect);

// The geometry of a geometry dictionary. A missing key is misuse: throws fnd::Exception
// (kInvalidArgumentException) whose reason names the keys tested.
gfx::Size ex_CGSize(const fnd::Dictionary& dictionary);
gfx::Point ex_CGPoint(const fnd::Dictionary& dictionary);
gfx::Rect ex_CGRect(const fnd::Dictionary& dictionary);

// The value under the key as a bool, integer or double; false, 0 or 0.0 when the key is missing.
bool ex_boolForKey(const fnd::Dictionary& dictionary, const std::string& key);
std::int64_t ex_integerForKey(const fnd::Dictionary& dictionary, const std::string& key);
double ex_doubleForKey(const fnd::Dictionary& dictionary, const std::string& key);
// The number (bool, integer or real) under the key as a bool: false when the key is missing or holds a value of
// another kind (text that reads as true included), as an option that must be set as a number.
bool ex_numberBoolForKey(const fnd::Dictionary& dictionary, const std::string& key);

// The geometry of the geometry dictionary under the key; zeros when the key is missing or holds no dictionary.
gfx::Size ex_sizeForKey(const fnd::Dictionary& dictionary, const std::string& key);
gfx::Point ex_pointForKey(const fnd::Dictionary& dictionary, const std::string& key);
gfx::Rect ex_rectForKey(const fnd::Dictionary& dictionary, const std::string& key);
// The rectangle written as "{{x, y}, {w, h}}" under the key; zeros when the key is missing or the text does not
// hold four numbers.
gfx::Rect ex_rectFromStringForKey(const fnd::Dictionary& dictionary, const std::string& key);
// The rectangle boxed in the Value under the key (ex_valueWithCGRect); zeros when the key is missing.
gfx::Rect ex_rectFromValueForKey(const fnd::Dictionary& dictionary, const std::string& key);

std::set<std::string> ex_allKeysSet(const fnd::Dictionary& dictionary);
// A copy of `dictionary` with the entries of `other` set over it (the other's values win).
fnd::Dictionary ex_dictionaryBySettingEntriesFromDictionary(const fnd::Dictionary& dictionary,
                                                            const fnd::Dictionary& other);

void ex_setBool(fnd::Dictionary& dictionary, bool value, const std::string& key);
void ex_setInteger(fnd::Dictionary& dictionary, std::int64_t value, const std::string& key);
void ex_setDouble(fnd::Dictionary& dictionary, double value, const std::string& key);
void ex_setSize(fnd::Dictionary& dictionary, const gfx::Size& size, const std::string& key);
void ex_setPoint(fnd::Dictionary& dictionary, const gfx::Point& point, const std::string& key);
void ex_setRect(fnd::Dictionary& dictionary, const gfx::Rect& rect, const std::string& key);
// Stores the rectangle as "{{x, y}, {w, h}}", each number in the shortest decimal form that reads back exactly,
// without exponent ("{{0, 1.5}, {1000000, 0.1}}").
void ex_setRectAsString(fnd::Dictionary& dictionary, const gfx::Rect& rect, const std::string& key);
void ex_setRectAsValue(fnd::Dictionary& dictionary, const gfx::Rect& rect, const std::string& key);

// The text form of a rectangle and its parser, as used by the two functions above.
std::string ex_stringFromRect(const gfx::Rect& rect);
gfx::Rect ex_rectFromString(const std::string& text);
