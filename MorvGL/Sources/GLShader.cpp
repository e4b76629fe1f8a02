/*
 * Takes shader source text to a compiled GL shader. setSource makes the GL name on first use and
 * hands over the text, and compile works on that same name, so setSource has to come first. The
 * stage picked by the factory is fixed at construction and read when the name is generated.
 */
#include "GLShader.h"

#include "EXDebug.h"
#include "GLError.h"

std::shared_ptr<GLShader> GLShader::vertexShader() {
    return std::make_shared<GLShader>(GL_VERTEX_SHADER);
}

std::shared_ptr<GLShader> GLShader::fragmentShader() {
    return std::make_shared<GLShader>(GL_FRAGMENT_SHADER);
}

GLuint GLShader::generateName() {
    return glCreateShader(type_);
}

void GLShader::deleteName(GLuint name) {
    glDeleteShader(name);
}

void GLShader::setSource(const std::string& source) {
    if (mHandle == 0) {
        createHandle();
    }
    const char* text = source.c_str();
    glShaderSource(mHandle, 1, &text, nullptr);
    source_ = source;
}

fnd::Error GLInfoLogError(const char* log) {
    return fnd::Error::withDescription(kMorvGLErrorDomain, -1, log);
}

bool GLShader::compile(fnd::Error* error) {
    if (mHandle == 0) {
        GLRaise("Trying to compile a NULL handle");
    }
    glCompileShader(mHandle);
    GLint status = 0;
    glGetShaderiv(mHandle, GL_COMPILE_STATUS, &status);
    if (status == GL_TRUE) {
        return true;
    }
    // The zeroed buffer is one byte longer than the limit given to GL, so the text stays
    // terminated even when a long log is cut off.
    char log[512] = {};
    glGetShaderInfoLog(mHandle, 511, nullptr, log);
    fnd::setError(error, GLInfoLogError(log));
    return false;
}

std::string GLShader::description() const {
    return ex_format("<GLShader: 0x%lx, type: 0x%x, handle: %d, owner: %s>", reinterpret_cast<unsigned long>(this),
                     type_, mHandle, _ownerDescription().c_str());
}
