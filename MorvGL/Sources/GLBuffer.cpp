/*
 * Wraps one GL buffer name and the size and usage last recorded for it. Uploads bind the buffer to
 * the caller's target, transfer the bytes and then bind 0, while bind leaves the buffer bound for
 * the caller.
 */
#include "GLBuffer.h"

#include "EXDebug.h"
#include "GLError.h"

std::shared_ptr<GLBuffer> GLBuffer::buffer() {
    return std::make_shared<GLBuffer>();
}

GLuint GLBuffer::generateName() {
    GLuint name = 0;
    glGenBuffers(1, &name);
    return name;
}

void GLBuffer::deleteName(GLuint name) {
    glDeleteBuffers(1, &name);
}

// Makes no GL call, so size and usage must describe the storage the name already has.
void GLBuffer::setFromExistingHandle(GLuint handle, std::int64_t size, GLenum usage,
                                     std::shared_ptr<GLHandleOwner> owner) {
    mHandle = handle;
    size_ = size;
    usage_ = usage;
    setHandleOwner(std::move(owner));
}

void GLBuffer::loadData(const void* bytes, std::int64_t size, GLenum usage, GLenum target) {
    if (mHandle == 0) {
        createHandle();
    }
    glBindBuffer(target, mHandle);
    // Replaces the whole storage. With null bytes GL only reserves the size, leaving the contents
    // undefined until loadSubData fills them.
    glBufferData(target, static_cast<GLsizeiptr>(size), bytes, usage);
    glBindBuffer(target, 0);
    size_ = size;
    usage_ = usage;
}

void GLBuffer::loadSubData(const void* bytes, std::int64_t offset, std::int64_t size, GLenum target) {
    if (mHandle == 0) {
        GLRaise("Trying to load subdata on non-existing buffer");
    }
    glBindBuffer(target, mHandle);
    // The range must lie inside the existing storage, which is why size_ stays as it is: a 64-byte
    // buffer takes at most 16 bytes at offset 48.
    glBufferSubData(target, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size), bytes);
    glBindBuffer(target, 0);
}

void GLBuffer::loadDataFromSource(const GLBufferDataSource& source, GLenum usage, GLenum target) {
    loadData(source.bufferData(), source.bufferDataSize(), usage, target);
}

void GLBuffer::loadSubDataFromSource(const GLBufferDataSource& source, std::int64_t offset, std::int64_t size,
                                     GLenum target) {
    // With offset 16 and size 8, source bytes 16 to 23 land in buffer bytes 16 to 23.
    loadSubData(static_cast<const std::uint8_t*>(source.bufferData()) + offset, offset, size, target);
}

void GLBuffer::bind(GLenum target) {
    if (mHandle == 0) {
        GLRaise("Trying to bind non-existing buffer");
    }
    glBindBuffer(target, mHandle);
}

std::string GLBuffer::description() const {
    return ex_format("<GLBuffer: 0x%lx, handle: %d, size: %lld, usage: 0x%x, owner: %s>",
                     reinterpret_cast<unsigned long>(this), mHandle, static_cast<long long>(size_), usage_,
                     _ownerDescription().c_str());
}
