// GLBuffer: an OpenGL ES buffer object for vertex and index data; records the size and usage of the last
// full upload. Ownership: std::shared_ptr (see GLObject). Threads: the buffer's context must be current.
#pragma once

#include <cstdint>
#include <memory>

#include "GLObject.h"

// Anything that hands out a block of bytes for upload.
class GLBufferDataSource {
public:
    virtual ~GLBufferDataSource() = default;
    virtual const void* bufferData() const = 0;
    virtual std::int64_t bufferDataSize() const = 0;
};

class GLBuffer : public GLObject {
public:
    static std::shared_ptr<GLBuffer> buffer();

    void setFromExistingHandle(GLuint handle, std::int64_t size, GLenum usage,
                               std::shared_ptr<GLHandleOwner> owner = nullptr);
    // Uploads `size` bytes (creating the GL name when there is none); leaves no buffer bound to `target`.
    void loadData(const void* bytes, std::int64_t size, GLenum usage, GLenum target);
    // Overwrites part of the buffer. Raises "Trying to load subdata on non-existing buffer" without a GL name.
    void loadSubData(const void* bytes, std::int64_t offset, std::int64_t size, GLenum target);
    void loadDataFromSource(const GLBufferDataSource& source, GLenum usage, GLenum target);
    // The source's bytes from `offset` go to the same offset of the buffer.
    void loadSubDataFromSource(const GLBufferDataSource& source, std::int64_t offset, std::int64_t size, GLenum target);
    // Raises "Trying to bind non-existing buffer" without a GL name.
    void bind(GLenum target);

    GLenum usage() const { return usage_; }
    std::int64_t size() const { return size_; }
    std::string description() const override;

protected:
    GLuint generateName() override;
    void deleteName(GLuint name) override;

private:
    GLenum usage_ = 0;
    std::int64_t size_ = 0;
};

using GLBufferRef = std::shared_ptr<GLBuffer>;
