// GLRenderbuffer: an OpenGL ES renderbuffer (offscreen storage for a framebuffer attachment).
// Ownership: std::shared_ptr (see GLObject). Threads: the renderbuffer's context must be current.
#pragma once

#include <cstdint>
#include <memory>

#include "GLObject.h"
#include "Graphics/Geometry.h"

class GLRenderbuffer : public GLObject {
public:
    static std::shared_ptr<GLRenderbuffer> renderbuffer();

    void setFromExistingHandle(GLuint handle, std::int32_t width, std::int32_t height, GLenum internalFormat);
    // Allocates storage (creating the GL name when there is none); leaves no renderbuffer bound.
    void allocateStorageWithWidth(std::int32_t width, std::int32_t height, GLenum internalFormat);
    // Raises "Trying to bind non-existing renderbuffer" without a GL name.
    void bind();
    static void unbind();

    GLenum internalFormat() const { return internalFormat_; }
    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    gfx::Size size() const { return {double(width_), double(height_)}; }
    std::string description() const override;

protected:
    GLuint generateName() override;
    void deleteName(GLuint name) override;

private:
    GLenum internalFormat_ = 0;
    std::int32_t width_ = 0, height_ = 0;
};

using GLRenderbufferRef = std::shared_ptr<GLRenderbuffer>;
