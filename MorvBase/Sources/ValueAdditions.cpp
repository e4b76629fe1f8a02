#include "ValueAdditions.h"

namespace {

double member(const fnd::Value& value, const char* key) {
    const fnd::Value& number = value[key];
    return number.isNumber() ? number.doubleValue() : 0.0;
}

} // namespace

fnd::Value ex_valueWithCGRect(const gfx::Rect& rect) {
    return fnd::Dictionary{
        {"x", rect.origin.x}, {"y", rect.origin.y}, {"width", rect.size.width}, {"height", rect.size.height}};
}

fnd::Value ex_valueWithCGSize(const gfx::Size& size) {
    return fnd::Dictionary{{"width", size.width}, {"height", size.height}};
}

fnd::Value ex_valueWithCGPoint(const gfx::Point& point) {
    return fnd::Dictionary{{"x", point.x}, {"y", point.y}};
}

fnd::Value ex_valueWithCGAffineTransform(const gfx::AffineTransform& t) {
    return fnd::Dictionary{{"a", t.a}, {"b", t.b}, {"c", t.c}, {"d", t.d}, {"tx", t.tx}, {"ty", t.ty}};
}

gfx::Rect ex_CGRectValue(const fnd::Value& value) {
    return gfx::Rect(member(value, "x"), member(value, "y"), member(value, "width"), member(value, "height"));
}

gfx::Size ex_CGSizeValue(const fnd::Value& value) {
    return {member(value, "width"), member(value, "height")};
}

gfx::Point ex_CGPointValue(const fnd::Value& value) {
    return {member(value, "x"), member(value, "y")};
}

gfx::AffineTransform ex_CGAffineTransformValue(const fnd::Value& value) {
    return {member(value, "a"), member(value, "b"),  member(value, "c"),
            member(value, "d"), member(value, "tx"), member(value, "ty")};
}
