/*
 * Keeps a map from attachment point to object alongside the GL framebuffer state. Both attach
 * calls first go through _attach, which checks the arguments, creates the GL name on first use and
 * records the object; only then do they bind, issue the GL call and unbind. detach works the other
 * way round, with the GL call first and the map entry last.
 */
#include "GLFramebuffer.h"

#include "EXDebug.h"
#include "GLES/Context.h"
#include "GLError.h"
#include "GLRenderbuffer.h"
#include "GLTexture.h"

std::shared_ptr<GLFramebuffer> GLFramebuffer::framebuffer() {
    return std::make_shared<GLFramebuffer>();
}

GLuint GLFramebuffer::generateName() {
    GLuint name = 0;
    glGenFramebuffers(1, &name);
    return name;
}

void GLFramebuffer::deleteName(GLuint name) {
    glDeleteFramebuffers(1, &name);
}

void GLFramebuffer::_attach(const GLObjectRef& object, GLenum point) {
    // Both checks run before createHandle and the map write, so a refused call changes nothing
    // here.
    if (!object || object->handle() == 0) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "");
    }
    if (mAttachments.contains(point)) {
        GLRaise("Existing attachment");
    }
    if (mHandle == 0) {
        createHandle();
    }
    mAttachments[point] = object;
}

void GLFramebuffer::attachRenderBuffer(const std::shared_ptr<GLRenderbuffer>& renderbuffer, GLenum point) {
    _attach(renderbuffer, point);
    glBindFramebuffer(GL_FRAMEBUFFER, mHandle);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, point, GL_RENDERBUFFER, renderbuffer->handle());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void GLFramebuffer::attachTexture(const std::shared_ptr<GLTexture>& texture, GLenum point, GLenum target, GLint level) {
    _attach(texture, point);
    glBindFramebuffer(GL_FRAMEBUFFER, mHandle);
    glFramebufferTexture2D(GL_FRAMEBUFFER, point, target, texture->handle(), level);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

GLObjectRef GLFramebuffer::attachmentToPoint(GLenum point) const {
    auto it = mAttachments.find(point);
    return it == mAttachments.end() ? nullptr : it->second;
}

void GLFramebuffer::detach(GLenum point) {
    if (mHandle == 0) {
        GLRaise("Receiver in invalid state");
    }
    auto it = mAttachments.find(point);
    if (it == mAttachments.end()) {
        return;
    }
    // The recorded object's dynamic type picks the GL call. With texture 0, GL ignores target and
    // level, so GL_TEXTURE_2D also clears a point that held a cube map face.
    if (dynamic_cast<GLTexture*>(it->second.get())) {
        bind();
        glFramebufferTexture2D(GL_FRAMEBUFFER, point, GL_TEXTURE_2D, 0, 0);
    } else if (dynamic_cast<GLRenderbuffer*>(it->second.get())) {
        bind();
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, point, GL_RENDERBUFFER, 0);
    } else {
        return;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Erasing comes last because it may release the last reference to the object; a repeated
    // detach then finds no entry and returns early.
    mAttachments.erase(it);
}

void GLFramebuffer::discardAttachments(const std::vector<GLenum>& attachments) {
    gles::discardFramebuffer(static_cast<GLsizei>(attachments.size()), attachments.data());
}

GLenum GLFramebuffer::checkStatus() {
    if (mHandle == 0) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "");
    }
    // The status query looks at the bound framebuffer, not at mHandle, hence the bind.
    bind();
    return glCheckFramebufferStatus(GL_FRAMEBUFFER);
}

// Shares the effects of checkStatus: it throws without a GL name and changes the binding.
bool GLFramebuffer::checkCompleteness() {
    return checkStatus() == GL_FRAMEBUFFER_COMPLETE;
}

void GLFramebuffer::bind() {
    if (mHandle == 0) {
        GLRaise("Trying to bind non-existing buffer");
    }
    glBindFramebuffer(GL_FRAMEBUFFER, mHandle);
}

void GLFramebuffer::unbind() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

std::string GLFramebuffer::description() const {
    return ex_format("<GLFramebuffer: 0x%lx, handle: %d, attachments: %zu, owner: %s>",
                     reinterpret_cast<unsigned long>(this), mHandle, mAttachments.size(), _ownerDescription().c_str());
}
