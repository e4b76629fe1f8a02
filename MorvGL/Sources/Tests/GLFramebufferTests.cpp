/*
 * Covers attaching, detaching and checking framebuffers, and whole and partial buffer uploads,
 * with particular attention to which framebuffer each call leaves bound. Objects from the static
 * factories start without a GL name; the first attachment or upload creates it, and calls that
 * need a name raise before then. No allocator owns these objects, so each test destroys the names
 * it created.
 */
#include "GLBuffer.h"
#include "GLFramebuffer.h"
#include "GLRenderbuffer.h"
#include "GLTestSupport.h"
#include "GLTexture.h"

namespace {

using GLFramebufferTest = GLTest;

// If the query wrote nothing, -1 would become the largest GLuint, which matches neither 0 nor an
// ordinary name.
GLuint boundFramebuffer() {
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    return GLuint(bound);
}

TEST_F(GLFramebufferTest, AttachmentsArePerPointAndLeaveNothingBound) {
    auto first = GLRenderbuffer::renderbuffer();
    first->allocateStorageWithWidth(4, 3, GL_RGBA8_OES);
    EXPECT_EQ(first->size().width, 4);
    auto second = GLRenderbuffer::renderbuffer();
    second->allocateStorageWithWidth(4, 3, GL_RGBA8_OES);
    auto framebuffer = GLFramebuffer::framebuffer();

    framebuffer->attachRenderBuffer(first, GL_COLOR_ATTACHMENT0);
    EXPECT_NE(framebuffer->handle(), 0u);
    EXPECT_EQ(boundFramebuffer(), 0u);
    // An occupied point must be detached before it is reused; the refused call leaves the first
    // renderbuffer in place.
    EXPECT_EQ(raisedName([&] { framebuffer->attachRenderBuffer(second, GL_COLOR_ATTACHMENT0); }),
              "Existing attachment");
    EXPECT_EQ(framebuffer->attachmentToPoint(GL_COLOR_ATTACHMENT0), first);
    // This renderbuffer has had no storage allocated, so it cannot be attached even to a free
    // point.
    EXPECT_EQ(raisedName([&] { framebuffer->attachRenderBuffer(GLRenderbuffer::renderbuffer(), GL_DEPTH_ATTACHMENT); }),
              fnd::kInvalidArgumentException);

    EXPECT_TRUE(framebuffer->checkCompleteness());
    // Unlike attaching, the completeness check leaves the framebuffer bound.
    EXPECT_EQ(boundFramebuffer(), framebuffer->handle());

    framebuffer->detach(GL_DEPTH_ATTACHMENT); // nothing there
    // Detaching from an empty point returns without touching the binding, whereas the real detach
    // that follows ends with framebuffer 0 bound.
    EXPECT_EQ(boundFramebuffer(), framebuffer->handle());
    framebuffer->detach(GL_COLOR_ATTACHMENT0);
    EXPECT_EQ(boundFramebuffer(), 0u);
    EXPECT_FALSE(framebuffer->attachmentToPoint(GL_COLOR_ATTACHMENT0));
    EXPECT_EQ(framebuffer->checkStatus(), static_cast<GLenum>(GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT));

    auto texture =
        GLTexture::textureWithSpecifier(GLTextureSpecifierMake2D(GL_TEXTURE_2D, 4, 3, GL_RGBA, GL_UNSIGNED_BYTE));
    texture->allocateStorage();
    // The colour point is free again, so a texture, here its level 0, can take the renderbuffer's
    // place.
    framebuffer->attachTexture(texture, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0);
    EXPECT_TRUE(framebuffer->checkCompleteness());
    framebuffer->discardAttachments({GL_COLOR_ATTACHMENT0});
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    framebuffer->detach(GL_COLOR_ATTACHMENT0);

    auto unnamed = GLFramebuffer::framebuffer();
    EXPECT_EQ(raisedName([&] { unnamed->detach(GL_COLOR_ATTACHMENT0); }), "Receiver in invalid state");
    EXPECT_EQ(raisedName([&] { unnamed->checkStatus(); }), fnd::kInvalidArgumentException);
    EXPECT_EQ(raisedName([&] { unnamed->bind(); }), "Trying to bind non-existing buffer");
    EXPECT_EQ(raisedName([&] { GLRenderbuffer::renderbuffer()->bind(); }), "Trying to bind non-existing renderbuffer");
    for (GLObjectRef object : std::vector<GLObjectRef>{framebuffer, first, second, texture}) {
        object->destroyHandle();
    }
}

TEST_F(GLFramebufferTest, BuffersUploadWholeAndInParts) {
    auto buffer = GLBuffer::buffer();
    EXPECT_EQ(raisedName([&] { buffer->loadSubData("ab", 0, 2, GL_ARRAY_BUFFER); }),
              "Trying to load subdata on non-existing buffer");
    EXPECT_EQ(raisedName([&] { buffer->bind(GL_ARRAY_BUFFER); }), "Trying to bind non-existing buffer");

    const float data[4] = {1, 2, 3, 4};
    // The first upload creates the name and records size and usage: four floats, 16 bytes.
    buffer->loadData(data, sizeof data, GL_STATIC_DRAW, GL_ARRAY_BUFFER);
    EXPECT_NE(buffer->handle(), 0u);
    EXPECT_EQ(buffer->size(), 16);
    EXPECT_EQ(buffer->usage(), static_cast<GLenum>(GL_STATIC_DRAW));
    const float patch[1] = {9};
    // Byte offset 8 with 4 bytes covers only the third float, so index 2 becomes 9, index 1 stays
    // 2 and the total size does not change.
    buffer->loadSubData(patch, 8, 4, GL_ARRAY_BUFFER);
    EXPECT_EQ(buffer->size(), 16);

    // Mapping works on the buffer bound to the target, so the bind has to come first.
    buffer->bind(GL_ARRAY_BUFFER);
    const auto* mapped = static_cast<const float*>(glMapBufferRange(GL_ARRAY_BUFFER, 0, 16, GL_MAP_READ_BIT));
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped[1], 2);
    EXPECT_EQ(mapped[2], 9);
    glUnmapBuffer(GL_ARRAY_BUFFER);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    buffer->destroyHandle();
}

} // namespace
