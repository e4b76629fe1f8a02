/*
 * Throws for misuse, but only logs driver errors, one flag per check, clearing it by reading.
 */
#include "GLError.h"

#include "EXDebug.h"
#include "GLES/GL.h"

void GLRaise(const std::string& message) {
    throw fnd::Exception(message, "");
}

void GLLogPendingError(const char* file, int line) {
    GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        EXLogError("GL error: 0x%x (%s:%d)", error, file, line);
    }
}
