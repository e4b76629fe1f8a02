/*
 * Wraps a renderbuffer name together with the size and format recorded for it. The name is either
 * adopted through setFromExistingHandle or created by allocateStorageWithWidth, which also gives
 * it storage. The recorded values are never read back from GL.
 */
#include "GLRenderbuffer.h"

#include "EXDebug.h"
#include "GLError.h"

std::shared_ptr<GLRenderbuffer> GLRenderbuffer::renderbuffer() {
    return std::make_shared<GLRenderbuffer>();
}

GLuint GLRenderbuffer::generateName() {
    GLuint name = 0;
    glGenRenderbuffers(1, &name);
    return name;
}

void GLRenderbuffer::deleteName(GLuint name) {
    glDeleteRenderbuffers(1, &name);
}

void GLRenderbuffer::setFromExistingHandle(GLuint handle, std::int32_t width, std::int32_t height,
                                           GLenum internalFormat) {
    // No GL call happens here, so the caller's size and format must match the real storage.
    mHandle = handle;
    width_ = width;
    height_ = height;
    internalFormat_ = internalFormat;
}

void GLRenderbuffer::allocateStorageWithWidth(std::int32_t width, std::int32_t height, GLenum internalFormat) {
    if (mHandle == 0) {
        createHandle();
    }
    // GL allocates for the bound renderbuffer, hence the bind first. A GL error is logged, not
    // thrown, and the fields below take the requested values either way.
    bind();
    glRenderbufferStorage(GL_RENDERBUFFER, internalFormat, width, height);
    unbind();
    GL_LOG_ERROR();
    width_ = width;
    height_ = height;
    internalFormat_ = internalFormat;
}

void GLRenderbuffer::bind() {
    if (mHandle == 0) {
        GLRaise("Trying to bind non-existing renderbuffer");
    }
    glBindRenderbuffer(GL_RENDERBUFFER, mHandle);
}

void GLRenderbuffer::unbind() {
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
}

std::string GLRenderbuffer::description() const {
    return ex_format("<GLRenderbuffer: 0x%lx, size: %dx%d, handle: %d, format: 0x%x, owner: %s>",
                     reinterpret_cast<unsigned long>(this), width_, height_, mHandle, internalFormat_,
                     _ownerDescription().c_str());
}
