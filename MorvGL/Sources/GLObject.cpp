/*
 * Moves mHandle between 0 and a GL name through the subclass hooks generateName and deleteName.
 * createHandle needs an empty handle, destroyHandle a set one without owner. forgetHandle only
 * drops the number.
 */
#include "GLObject.h"

#include "GLError.h"

GLObject::~GLObject() {
    mHandleOwner.reset();
}

void GLObject::createHandle() {
    if (mHandle != 0) {
        GLRaise("Trying to create a new handle over an existing one");
    }
    mHandle = generateName();
    if (mHandle == 0) {
        GLRaise("Could not create handle (no current GL context?)");
    }
}

void GLObject::forgetHandle() {
    mHandle = 0;
}

void GLObject::destroyHandle() {
    if (mHandle == 0) {
        GLRaise("Trying to destroy a NULL handle");
    }
    if (mHandleOwner) {
        GLRaise("Cannot destroy a handle if lifetime is managed by an owner");
    }
    // deleteName needs the number, so zeroing follows it; a second destroyHandle then raises.
    deleteName(mHandle);
    mHandle = 0;
}

void GLObject::setHandleOwner(std::shared_ptr<GLHandleOwner> owner) {
    mHandleOwner = std::move(owner);
}

const std::shared_ptr<GLHandleOwner>& GLObject::handleOwner() const {
    return mHandleOwner;
}

GLuint GLObject::handle() const {
    return mHandle;
}

std::string GLObject::_ownerDescription() const {
    return mHandleOwner ? mHandleOwner->description() : "(null)";
}
