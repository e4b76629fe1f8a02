// GLObject: the base of the OpenGL ES object wrappers (textures, buffers, shaders, programs, framebuffers,
// renderbuffers). Each wraps one GL name; 0 means no GL object. The handle owner decides who may delete the
// name: without owner the holder may (destroyHandle); with an owner the name belongs to that owner (an
// allocator, through a GLAllocatorReference, or another object such as a pixel-buffer texture). Releasing a
// GLObject never deletes its GL name.
//
// Ownership: wrappers live in std::shared_ptr; the owner is held strongly.
// Threads: GL calls need the object's context current on the calling thread; no locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "GLES/GL.h"

// Whatever owns the lifetime of a GL name.
class GLHandleOwner {
public:
    virtual ~GLHandleOwner() = default;
    virtual std::string description() const = 0;
};

// Keeps any shared object alive as a handle owner.
template <typename T> class GLObjectOwner : public GLHandleOwner {
public:
    GLObjectOwner(std::shared_ptr<T> object, std::string description)
        : object_(std::move(object)), description_(std::move(description)) {}
    const std::shared_ptr<T>& object() const { return object_; }
    std::string description() const override { return description_; }

private:
    std::shared_ptr<T> object_;
    std::string description_;
};

class GLObject : public std::enable_shared_from_this<GLObject> {
public:
    GLObject() = default;
    virtual ~GLObject();
    GLObject(const GLObject&) = delete;
    GLObject& operator=(const GLObject&) = delete;

    // Generates a GL name. Raises "Trying to create a new handle over an existing one" when there is one and
    // "Could not create handle (no current GL context?)" when GL gives none.
    virtual void createHandle();
    // Sets the handle to 0 without a GL call: the caller takes the name over.
    virtual void forgetHandle();
    // Deletes the GL name. Raises "Trying to destroy a NULL handle" without one and "Cannot destroy a handle if
    // lifetime is managed by an owner" when an owner is set.
    virtual void destroyHandle();
    virtual void setHandleOwner(std::shared_ptr<GLHandleOwner> owner);
    virtual const std::shared_ptr<GLHandleOwner>& handleOwner() const;
    virtual GLuint handle() const;

    virtual std::string description() const = 0;

protected:
    // The GL calls of one kind of object.
    virtual GLuint generateName() = 0;
    virtual void deleteName(GLuint name) = 0;
    // The allocator's description for an allocator-owned object, the owner's otherwise, "(null)" without owner.
    std::string _ownerDescription() const;

    GLuint mHandle = 0;
    std::shared_ptr<GLHandleOwner> mHandleOwner;
};

using GLObjectRef = std::shared_ptr<GLObject>;
