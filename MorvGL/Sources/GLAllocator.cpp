/*
 * Keeps two records in step for each GL object: its place in the set for its kind, and the handle
 * owner stored in the object. New objects go through _addNewObject and adopted ones through
 * _addExistingObject; both choose the set with _setForObject before touching the object, so an
 * unknown kind raises with nothing changed. Objects leave through forgetObject, which keeps the GL
 * name, or _destroyObject, which deletes it, and both check the set, the owner and the name first.
 * Creating and destroying need the context to be current.
 */
#include "GLAllocator.h"

#include "EXDebug.h"
#include "GLBuffer.h"
#include "GLError.h"
#include "GLFramebuffer.h"
#include "GLProgram.h"
#include "GLRenderbuffer.h"
#include "GLShader.h"

namespace {
[[noreturn]] void raiseInvalidArgumentOfAllocator() {
    throw fnd::Exception(fnd::kInvalidArgumentException, "");
}
[[noreturn]] void raiseInconsistencyOfAllocator() {
    throw fnd::Exception(fnd::kInternalInconsistencyException, "");
}
} // namespace

std::string GLAllocatorReference::description() const {
    auto allocator = allocator_.lock();
    return allocator ? allocator->description() : "(null)";
}

// The constructor is private, so std::make_shared cannot reach it. Shared ownership is required,
// because _ownerReference relies on weak_from_this.
std::shared_ptr<GLAllocator> GLAllocator::create() {
    return std::shared_ptr<GLAllocator>(new GLAllocator());
}

GLAllocator::~GLAllocator() {
    bool holdsObjects = false;
    for (auto* set : _objectSets()) {
        holdsObjects = holdsObjects || !set->empty();
    }
    if (!holdsObjects) {
        return;
    }
    EXLogError("Allocator still contains GL objects while being deallocated. You should invoke -removeAllObjects "
               "under active GL context prior to deallocation.");
    // Objects can outlive the allocator through other shared pointers. Without an owner they can
    // still be adopted by another allocator or have their name deleted.
    for (auto* set : _objectSets()) {
        for (const auto& object : *set) {
            object->setHandleOwner(nullptr);
        }
    }
}

std::string GLAllocator::description() const {
    return ex_format("<GLAllocator: 0x%lx, name: %s>", reinterpret_cast<unsigned long>(this),
                     name_ ? name_->c_str() : "(null)");
}

std::shared_ptr<GLTexture> GLAllocator::newTexture(const GLTextureSpecifier& specifier) {
    auto texture = GLTexture::textureWithSpecifier(specifier);
    _addNewObject(texture);
    return texture;
}

std::shared_ptr<GLBuffer> GLAllocator::newBuffer() {
    auto object = GLBuffer::buffer();
    _addNewObject(object);
    return object;
}

std::shared_ptr<GLShader> GLAllocator::newVertexShader() {
    auto object = GLShader::vertexShader();
    _addNewObject(object);
    return object;
}

std::shared_ptr<GLShader> GLAllocator::newFragmentShader() {
    auto object = GLShader::fragmentShader();
    _addNewObject(object);
    return object;
}

std::shared_ptr<GLProgram> GLAllocator::newProgram() {
    auto object = GLProgram::program();
    _addNewObject(object);
    return object;
}

std::shared_ptr<GLFramebuffer> GLAllocator::newFramebuffer() {
    auto object = GLFramebuffer::framebuffer();
    _addNewObject(object);
    return object;
}

std::shared_ptr<GLRenderbuffer> GLAllocator::newRenderbuffer() {
    auto object = GLRenderbuffer::renderbuffer();
    _addNewObject(object);
    return object;
}

void GLAllocator::addObject(const GLObjectRef& object) {
    _addExistingObject(object);
}

void GLAllocator::forgetObject(const GLObjectRef& object) {
    auto& set = _setForObject(object);
    if (!set.contains(object)) {
        raiseInconsistencyOfAllocator();
    }
    // Set membership alone is not enough: an object whose owner was replaced through
    // setHandleOwner is still in the set but no longer counts as managed.
    if (!_manages(object)) {
        raiseInconsistencyOfAllocator();
    }
    if (object->handle() == 0) {
        raiseInconsistencyOfAllocator();
    }
    object->setHandleOwner(nullptr);
    set.erase(object);
}

void GLAllocator::destroyObject(const GLObjectRef& object) {
    _destroyObject(object, _setForObject(object));
}

void GLAllocator::destroyAllObjects() {
    // Renderbuffers go before the framebuffers they may be attached to.
    for (auto* set : {&textures_, &buffers_, &shaders_, &programs_, &renderbuffers_, &framebuffers_}) {
        // _destroyObject erases from the set, which would invalidate the iterator of a loop
        // running over the set itself. The copy also keeps each object alive until its kind is
        // finished.
        ObjectSet<GLObject> snapshot = *set;
        for (const auto& object : snapshot) {
            _destroyObject(object, *set);
        }
    }
}

GLAllocator::ObjectSet<GLObject> GLAllocator::allObjects() const {
    ObjectSet<GLObject> all;
    for (const auto* set : {&textures_, &buffers_, &shaders_, &programs_, &framebuffers_, &renderbuffers_}) {
        all.insert(set->begin(), set->end());
    }
    return all;
}

// A strong pointer here would close a cycle: allocator, set, object, owner reference, allocator.
std::shared_ptr<GLAllocatorReference> GLAllocator::_ownerReference() {
    return std::make_shared<GLAllocatorReference>(weak_from_this());
}

// Returns the member set itself, so callers insert and erase in place. A null object fails each
// cast and ends in the raise, like an unknown kind.
GLAllocator::ObjectSet<GLObject>& GLAllocator::_setForObject(const GLObjectRef& object) {
    GLObject* raw = object.get();
    if (dynamic_cast<GLTexture*>(raw)) {
        return textures_;
    }
    if (dynamic_cast<GLBuffer*>(raw)) {
        return buffers_;
    }
    if (dynamic_cast<GLShader*>(raw)) {
        return shaders_;
    }
    if (dynamic_cast<GLProgram*>(raw)) {
        return programs_;
    }
    if (dynamic_cast<GLFramebuffer*>(raw)) {
        return framebuffers_;
    }
    if (dynamic_cast<GLRenderbuffer*>(raw)) {
        return renderbuffers_;
    }
    raiseInvalidArgumentOfAllocator();
}

GLObjectRef GLAllocator::_addNewObject(const GLObjectRef& object) {
    auto& set = _setForObject(object);
    object->createHandle();
    object->setHandleOwner(_ownerReference());
    // Inserted last, so an exception from createHandle leaves no nameless object in the set.
    set.insert(object);
    return object;
}

GLObjectRef GLAllocator::_addExistingObject(const GLObjectRef& object) {
    auto& set = _setForObject(object);
    // An object this allocator already manages has an owner, so adding it a second time raises
    // too.
    if (object->handle() == 0 || object->handleOwner()) {
        raiseInvalidArgumentOfAllocator();
    }
    object->setHandleOwner(_ownerReference());
    set.insert(object);
    return object;
}

std::vector<GLAllocator::ObjectSet<GLObject>*> GLAllocator::_objectSets() {
    return {&textures_, &buffers_, &shaders_, &programs_, &framebuffers_, &renderbuffers_};
}

// Compares allocator addresses, since each object has its own reference instance. No owner, an
// owner of another class or a reference to a released allocator all give false.
bool GLAllocator::_manages(const GLObjectRef& object) const {
    auto reference = std::dynamic_pointer_cast<GLAllocatorReference>(object->handleOwner());
    return reference && reference->allocator().get() == this;
}

void GLAllocator::_destroyObject(const GLObjectRef& object, ObjectSet<GLObject>& set) {
    if (!set.contains(object) || !_manages(object) || object->handle() == 0) {
        raiseInvalidArgumentOfAllocator();
    }
    // The owner goes first: destroyHandle refuses to delete a name that has one.
    object->setHandleOwner(nullptr);
    object->destroyHandle();
    set.erase(object);
}
