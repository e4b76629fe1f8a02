// GLError: the two reporting habits of the GL object wrappers. Misuse raises an fnd::Exception whose name is
// the message and whose reason is empty (or a standard name with an empty reason); pending OpenGL ES errors
// are only written to the log as "GL error: 0x%x (%s:%d)". Any thread (the GL check reads the current
// context's error flag).
#pragma once

#include <string>

#include "Foundation/Error.h"

// Throws an exception named `message` with an empty reason.
[[noreturn]] void GLRaise(const std::string& message);
// Logs the pending GL error of the current context, if any, with the file and line of the check.
void GLLogPendingError(const char* file, int line);

#define GL_LOG_ERROR() GLLogPendingError(__FILE__, __LINE__)
