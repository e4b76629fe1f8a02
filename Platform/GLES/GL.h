// GL.h: the one include for OpenGL ES and EGL declarations in this code base. The headers of OpenGL ES 3 are
// used because Mesa hands out an ES 3.2 context for an ES 2 request, and the sized formats and row-length
// pixel-store settings that make the ES 2 formats work there are ES 3 names. Extension constants come from
// gl2ext.h; extension entry points are looked up at run time (see Context.h), never linked.
#pragma once

#include <EGL/egl.h>
#include <EGL/eglext.h>

// The ES 3 header first: the extension header relies on its types and calling-convention macros.
#include <GLES3/gl3.h>

#include <GLES2/gl2ext.h>
