// MorvMath: the in-house library of small fixed-size linear algebra in single and double precision. Two-,
// three- and four-component vectors, 2x2, 3x3 and 4x4 matrices, quaternions, planes, rays, rectangles,
// projection intervals and eight-corner boxes, as plain value structures and free functions that write into
// caller-owned storage. The library keeps no state and creates no threads; every operation may run on any
// thread. Include this header for all of it.
#pragma once

#include "MorvMathTypes.h"

#include "MorvMathInversion.h"
#include "MorvMathMatrix.h"
#include "MorvMathPrimitives.h"
#include "MorvMathQuaternion.h"
#include "MorvMathVector.h"
