// GLFramebuffer: an OpenGL ES framebuffer object with its attachments (textures or renderbuffers) recorded
// per attachment point; the framebuffer keeps what is attached alive. Attaching and detaching leave no
// framebuffer bound; checkStatus leaves this one bound.
// Ownership: std::shared_ptr (see GLObject). Threads: the framebuffer's context must be current.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "GLObject.h"

class GLTexture;
class GLRenderbuffer;

class GLFramebuffer : public GLObject {
public:
    static std::shared_ptr<GLFramebuffer> framebuffer();

    // Both raise NSInvalidArgumentException for a missing object or one without GL name, and "Existing
    // attachment" when the point is taken.
    void attachRenderBuffer(const std::shared_ptr<GLRenderbuffer>& renderbuffer, GLenum point);
    void attachTexture(const std::shared_ptr<GLTexture>& texture, GLenum point, GLenum target, GLint level);
    GLObjectRef attachmentToPoint(GLenum point) const;
    // Raises "Receiver in invalid state" without a GL name; an empty point changes nothing.
    void detach(GLenum point);
    // Acts on whichever framebuffer is bound.
    void discardAttachments(const std::vector<GLenum>& attachments);
    GLenum checkStatus();
    bool checkCompleteness();
    // Raises "Trying to bind non-existing buffer" without a GL name.
    void bind();
    static void unbind();
    std::string description() const override;

protected:
    GLuint generateName() override;
    void deleteName(GLuint name) override;

private:
    void _attach(const GLObjectRef& object, GLenum point);
    std::map<GLenum, GLObjectRef> mAttachments;
};

using GLFramebufferRef = std::shared_ptr<GLFramebuffer>;
