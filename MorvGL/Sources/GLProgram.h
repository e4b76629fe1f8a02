// GLProgram: a linked OpenGL ES program with its attached shaders (one per type) and lookups of its active
// uniforms and attributes by name, taken at the last successful link. An array uniform is found under its
// bare name with the location of element 0. Link and validation failures come back as false with an error
// of domain "MorvGL", code -1 and the driver's log.
// Ownership: std::shared_ptr (see GLObject); the program keeps its shaders alive.
// Threads: the program's context must be current. A program may be drawn from several contexts of its share group,
// on several threads: its uniform values are one set for all of them, so a draw holds drawMutex() from setting
// them to the draw call (GLDrawCommand::draw does), and a draw from another context than the last sets them afresh.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "GLObject.h"
#include "GLShader.h"

class GLProgram : public GLObject {
public:
    static std::shared_ptr<GLProgram> program();

    // Replaces a shader of the same type. Raises NSInvalidArgumentException without a shader.
    void attachShader(const std::shared_ptr<GLShader>& shader);
    // Raises NSInternalInconsistencyException without a GL name (as do the next four).
    void detachShaderWithType(GLenum type);
    std::shared_ptr<GLShader> attachedShaderWithType(GLenum type) const;
    std::shared_ptr<GLShader> vertexShader() const { return attachedShaderWithType(GL_VERTEX_SHADER); }
    std::shared_ptr<GLShader> fragmentShader() const { return attachedShaderWithType(GL_FRAGMENT_SHADER); }
    void bindAttributeLocation(std::int32_t location, const std::string& name);
    [[nodiscard]] bool link(fnd::Error* error = nullptr);
    [[nodiscard]] bool validate(fnd::Error* error = nullptr);
    void use();
    // Held by a draw from setting the program's uniforms to issuing the draw call, so that draws of one program
    // from contexts on different threads do not mix their values.
    std::mutex& drawMutex() const { return drawMutex_; }
    // Uses the program for a draw in the current context; true when the program's last draw was in another context.
    // That context may have changed the uniform values this context uploaded last, and the driver skips a uniform set
    // to the value it already holds, which would leave this context drawing with its old upload: after true, the
    // caller sets each uniform to another value first (GLDrawCommand::draw does). REQUIRES: drawMutex() held.
    bool beginDrawing();

    std::vector<std::string> allAttributeNames() const;
    std::vector<std::string> allUniformNames() const;
    bool hasAttributeNamed(const std::string& name) const { return attributes_.contains(name); }
    bool hasUniformNamed(const std::string& name) const { return uniforms_.contains(name); }
    // Both raise NSInvalidArgumentException for a name not in the lookup.
    std::int32_t attributeLocationForName(const std::string& name) const;
    std::int32_t uniformLocationForName(const std::string& name) const;
    std::string description() const override;

protected:
    GLuint generateName() override;
    void deleteName(GLuint name) override;

private:
    void _requireHandle() const;
    std::map<GLenum, std::shared_ptr<GLShader>> shaders_;
    std::map<std::string, std::int32_t> uniforms_;
    std::map<std::string, std::int32_t> attributes_;
    mutable std::mutex drawMutex_;
    const void* lastDrawingContext_ = nullptr; // guarded by drawMutex_
};

using GLProgramRef = std::shared_ptr<GLProgram>;
