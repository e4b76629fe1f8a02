// GLDrawCommand: one OpenGL ES draw call described and issued: the program, named vertex attributes (a
// constant GLValue or a GLBuffer with its layout), named uniforms, textures per texture unit, the primitive
// mode, the first element and count, and an optional index buffer. draw() sets everything up, draws and
// unbinds the textures; other GL state (the program, enabled attribute arrays, bound buffers) is left as
// the draw leaves it.
//
// Ownership: commands are shared through std::shared_ptr and hold their program, buffers, values and
// textures strongly. Threads: draw() runs where the objects' context is current; setters touch no GL.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "GLBuffer.h"
#include "GLProgram.h"
#include "GLTexture.h"
#include "GLValue.h"

// What a named attribute is fed from.
struct GLDrawAttribute {
    enum class Kind { Value, Buffer };
    Kind kind = Kind::Value;
    GLValueRef value;
    GLBufferRef buffer;
    std::int32_t size = 0;
    GLenum type = 0;
    bool normalized = false;
    std::int32_t stride = 0;
    std::int32_t offset = 0;
};

class GLDrawCommand {
public:
    static std::shared_ptr<GLDrawCommand> drawCommand();
    ~GLDrawCommand();

    const GLProgramRef& program() const { return mProgram; }
    void setProgram(GLProgramRef program) { mProgram = std::move(program); }
    GLenum mode() const { return mMode; }
    void setMode(GLenum mode) { mMode = mode; }
    std::int32_t firstElement() const { return mFirstElement; }
    void setFirstElement(std::int32_t first) { mFirstElement = first; }
    std::int32_t elementCount() const { return mElementCount; }
    void setElementCount(std::int32_t count) { mElementCount = count; }

    // The type must be GL_UNSIGNED_BYTE, GL_UNSIGNED_SHORT or GL_UNSIGNED_INT (else NSInvalidArgumentException).
    void setElementIndexes(GLBufferRef indexes, GLenum type);
    const GLBufferRef& elementIndexes() const { return mElementIndexes; }
    GLenum elementIndexType() const { return mElementIndexType; }

    // A missing texture raises NSInvalidArgumentException; the variant with a target raises "Target mismatch"
    // when the texture's target differs.
    void setTexture(const GLTextureRef& texture, GLenum unit);
    void setTexture(const GLTextureRef& texture, GLenum target, GLenum unit);
    GLTextureRef textureForUnit(GLenum unit) const;
    void removeTextureForUnit(GLenum unit) { mTextures.erase(unit); }
    void removeAllTextures() { mTextures.clear(); }

    void setUniform(GLValueRef value, const std::string& name) { mUniforms[name] = std::move(value); }
    GLValueRef uniformForName(const std::string& name) const;
    void removeUniformForName(const std::string& name) { mUniforms.erase(name); }
    void removeAllUniforms() { mUniforms.clear(); }

    void setAttribute(GLValueRef value, const std::string& name);
    // The offset is kept in 32 bits.
    void setAttributeBuffer(GLBufferRef buffer, std::int32_t size, GLenum type, bool normalized, std::int32_t stride,
                            std::int64_t offset, const std::string& name);
    // The record of the name, or null.
    const GLDrawAttribute* attributeForName(const std::string& name) const;
    void removeAttributeForName(const std::string& name) { mAttributes.erase(name); }
    void removeAllAttributes() { mAttributes.clear(); }

    // Issues the draw. A command without a program draws nothing and logs an error.
    void draw();

private:
    GLProgramRef mProgram;
    std::map<std::string, GLDrawAttribute> mAttributes;
    std::map<std::string, GLValueRef> mUniforms;
    std::map<GLenum, GLTextureRef> mTextures;
    GLenum mMode = GL_POINTS;
    std::int32_t mFirstElement = 0;
    std::int32_t mElementCount = 0;
    GLBufferRef mElementIndexes;
    GLenum mElementIndexType = 0;
};

using GLDrawCommandRef = std::shared_ptr<GLDrawCommand>;
