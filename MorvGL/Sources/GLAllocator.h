// GLAllocator: the registry of the GL objects of one context. It creates objects (newTexture, newBuffer, …),
// adopts objects that already have a GL name (addObject), hands objects back without deleting their name
// (forgetObject) and deletes names (destroyObject, destroyAllObjects). A managed object sits in one of the
// allocator's six sets and its handle owner is a GLAllocatorReference to the allocator; the set keeps the
// object alive, the object does not keep the allocator alive.
//
// Ownership: allocators live in std::shared_ptr (create()). The holder calls destroyAllObjects with the
// context current before letting go; an allocator released while it still holds objects logs and clears
// their owners without deleting their names.
// Threads: the thread or serial queue on which the allocator's context is current; no locks.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "GLObject.h"
#include "GLTexture.h"

class GLAllocator;
class GLBuffer;
class GLShader;
class GLProgram;
class GLFramebuffer;
class GLRenderbuffer;

// The handle owner an allocator installs in each object it manages; a fresh one per object.
class GLAllocatorReference : public GLHandleOwner {
public:
    explicit GLAllocatorReference(std::weak_ptr<GLAllocator> allocator = {}) : allocator_(std::move(allocator)) {}
    std::shared_ptr<GLAllocator> allocator() const { return allocator_.lock(); }
    void setAllocator(std::weak_ptr<GLAllocator> allocator) { allocator_ = std::move(allocator); }
    std::string description() const override;

private:
    std::weak_ptr<GLAllocator> allocator_;
};

class GLAllocator : public std::enable_shared_from_this<GLAllocator> {
public:
    template <typename T> using ObjectSet = std::set<std::shared_ptr<T>>;

    static std::shared_ptr<GLAllocator> create();
    ~GLAllocator();
    GLAllocator(const GLAllocator&) = delete;
    GLAllocator& operator=(const GLAllocator&) = delete;

    const std::optional<std::string>& name() const { return name_; }
    void setName(std::optional<std::string> name) { name_ = std::move(name); }
    // "<GLAllocator: 0x…, name: …>".
    std::string description() const;

    const ObjectSet<GLObject>& textures() const { return textures_; }
    const ObjectSet<GLObject>& buffers() const { return buffers_; }
    const ObjectSet<GLObject>& shaders() const { return shaders_; }
    const ObjectSet<GLObject>& programs() const { return programs_; }
    const ObjectSet<GLObject>& framebuffers() const { return framebuffers_; }
    const ObjectSet<GLObject>& renderbuffers() const { return renderbuffers_; }

    // New managed objects with a GL name made in the current context.
    std::shared_ptr<GLTexture> newTexture(const GLTextureSpecifier& specifier);
    std::shared_ptr<GLBuffer> newBuffer();
    std::shared_ptr<GLShader> newVertexShader();
    std::shared_ptr<GLShader> newFragmentShader();
    std::shared_ptr<GLProgram> newProgram();
    std::shared_ptr<GLFramebuffer> newFramebuffer();
    std::shared_ptr<GLRenderbuffer> newRenderbuffer();

    // Adopts an unowned object with a GL name. Raises NSInvalidArgumentException for an object of no known kind,
    // without a name or with an owner.
    void addObject(const GLObjectRef& object);
    // Hands a managed object back, unmanaged, with its GL name alive. Raises NSInvalidArgumentException for an
    // object of no known kind and NSInternalInconsistencyException for one this allocator does not manage.
    void forgetObject(const GLObjectRef& object);
    // Deletes the GL name of a managed object and drops it. Raises NSInvalidArgumentException for an object this
    // allocator does not manage.
    void destroyObject(const GLObjectRef& object);
    // Deletes every managed name: textures, buffers, shaders, programs, renderbuffers, then framebuffers.
    void destroyAllObjects();
    // The union of the six sets.
    ObjectSet<GLObject> allObjects() const;

private:
    GLAllocator() = default;
    std::shared_ptr<GLAllocatorReference> _ownerReference();
    ObjectSet<GLObject>& _setForObject(const GLObjectRef& object);
    GLObjectRef _addNewObject(const GLObjectRef& object);
    GLObjectRef _addExistingObject(const GLObjectRef& object);
    std::vector<ObjectSet<GLObject>*> _objectSets();
    void _destroyObject(const GLObjectRef& object, ObjectSet<GLObject>& set);
    bool _manages(const GLObjectRef& object) const;

    std::optional<std::string> name_;
    ObjectSet<GLObject> textures_, buffers_, shaders_, programs_, framebuffers_, renderbuffers_;
};

using GLAllocatorRef = std::shared_ptr<GLAllocator>;
