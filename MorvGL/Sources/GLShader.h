// GLShader: one OpenGL ES vertex or fragment shader with the last source text set. A failed compilation is
// reported as false with an error of domain "MorvGL", code -1 and the driver's log as description.
// Ownership: std::shared_ptr (see GLObject). Threads: the shader's context must be current.
#pragma once

#include <memory>
#include <string>

#include "Foundation/Error.h"
#include "GLObject.h"

inline constexpr const char* kMorvGLErrorDomain = "MorvGL";

class GLShader : public GLObject {
public:
    explicit GLShader(GLenum type = 0) : type_(type) {}
    static std::shared_ptr<GLShader> vertexShader();
    static std::shared_ptr<GLShader> fragmentShader();

    // Creates the GL name when there is none and hands the text to GL.
    void setSource(const std::string& source);
    const std::string& source() const { return source_; }
    // Raises "Trying to compile a NULL handle" without a GL name.
    [[nodiscard]] bool compile(fnd::Error* error = nullptr);
    GLenum type() const { return type_; }
    std::string description() const override;

protected:
    GLuint generateName() override;
    void deleteName(GLuint name) override;

private:
    GLenum type_ = 0;
    std::string source_;
};

using GLShaderRef = std::shared_ptr<GLShader>;

// The error of a failed compile, link or validation: the info log read into 512 bytes, at most 511 of them.
fnd::Error GLInfoLogError(const char* log);
