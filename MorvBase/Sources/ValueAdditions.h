// ValueAdditions: geometry boxed in fnd::Value, so that points, sizes, rectangles and affine transforms
// can travel in arrays, dictionaries and property lists. A boxed geometry is a dictionary of real
// numbers: a point {"x", "y"}, a size {"width", "height"}, a rectangle {"x", "y", "width", "height"} and
// a transform {"a", "b", "c", "d", "tx", "ty"}. Unboxing reads the members it needs; a member that is
// missing or not a number reads as 0. Pure functions; any thread.
#pragma once

#include "Foundation/Value.h"
#include "Graphics/Geometry.h"

fnd::Value ex_valueWithCGRect(const gfx::Rect& rect);
fnd::Value ex_valueWithCGSize(const gfx::Size& size);
fnd::Value ex_valueWithCGPoint(const gfx::Point& point);
fnd::Value ex_valueWithCGAffineTransform(const gfx::AffineTransform& transform);

gfx::Rect ex_CGRectValue(const fnd::Value& value);
gfx::Size ex_CGSizeValue(const fnd::Value& value);
gfx::Point ex_CGPointValue(const fnd::Value& value);
gfx::AffineTransform ex_CGAffineTransformValue(const fnd::Value& value);
