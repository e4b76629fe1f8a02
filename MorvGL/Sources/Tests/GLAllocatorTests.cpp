/*
 * Exercises who may delete a GL name once an allocator is involved. Objects come either from an
 * allocator's own factory methods or from free-standing factories, and are then adopted,
 * forgotten, destroyed or simply released. Each outcome is checked through the wrapper (its handle
 * and owner), the allocator's lists and, where deletion matters, GL itself. The cases share no
 * objects, so each one cleans up the names it makes while a context is current.
 */
#include "EXDebug.h"
#include "GLAllocator.h"
#include "GLBuffer.h"
#include "GLFramebuffer.h"
#include "GLProgram.h"
#include "GLRenderbuffer.h"
#include "GLShader.h"
#include "GLTestSupport.h"

namespace {

// What raisedName yields when destroyHandle is called on an object an allocator still manages.
const char* kManaged = "Cannot destroy a handle if lifetime is managed by an owner";

// A GL object of a kind no allocator set takes.
class StrayObject : public GLObject {
public:
    std::string description() const override { return "stray"; }

protected:
    // A fixed non-zero name made without GL, so deleteName has nothing to release.
    GLuint generateName() override { return 1; }
    void deleteName(GLuint) override {}
};

GLTextureSpecifier rgba2x2() {
    return GLTextureSpecifierMake2D(GL_TEXTURE_2D, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE);
}

using GLAllocatorTest = GLTest;

TEST_F(GLAllocatorTest, ManagesEveryKindUntilDestroyAllDeletesTheNames) {
    auto allocator = GLAllocator::create();
    allocator->setName("Canvas");
    EXPECT_EQ(allocator->description(),
              ex_format("<GLAllocator: 0x%lx, name: Canvas>", reinterpret_cast<unsigned long>(allocator.get())));

    auto texture = allocator->newTexture(rgba2x2());
    // GL treats a generated name as a texture only once it has been bound, which giving it storage
    // requires. Without this, the glIsTexture check at the end would be false even if nothing had
    // been deleted.
    texture->allocateStorage();
    auto buffer = allocator->newBuffer();
    auto vertex = allocator->newVertexShader();
    auto fragment = allocator->newFragmentShader();
    auto program = allocator->newProgram();
    auto framebuffer = allocator->newFramebuffer();
    auto renderbuffer = allocator->newRenderbuffer();
    // Holding every object here keeps the wrappers alive past destroyAllObjects, so their cleared
    // handles and owners can be inspected.
    std::vector<GLObjectRef> objects = {texture, buffer, vertex, fragment, program, framebuffer, renderbuffer};
    for (const auto& object : objects) {
        EXPECT_NE(object->handle(), 0u);
        auto reference = std::dynamic_pointer_cast<GLAllocatorReference>(object->handleOwner());
        ASSERT_TRUE(reference);
        EXPECT_EQ(reference->allocator(), allocator);
    }
    // Seven objects in all; the vertex and the fragment shader share one list, hence two in
    // shaders().
    EXPECT_EQ(allocator->allObjects().size(), 7u);
    EXPECT_EQ(allocator->shaders().size(), 2u);
    EXPECT_NE(texture->description().find("owner: <GLAllocator"), std::string::npos);
    EXPECT_EQ(raisedName([&] { texture->destroyHandle(); }), kManaged);

    // Saved first, because handle() reads 0 after the allocator destroys the object.
    GLuint textureName = texture->handle();
    allocator->destroyAllObjects();
    EXPECT_TRUE(allocator->allObjects().empty());
    for (const auto& object : objects) {
        EXPECT_EQ(object->handle(), 0u);
        EXPECT_FALSE(object->handleOwner());
    }
    EXPECT_FALSE(glIsTexture(textureName));
    allocator->destroyAllObjects(); // empty: nothing to do
}

TEST_F(GLAllocatorTest, RefusesObjectsItDoesNotManage) {
    auto allocator = GLAllocator::create();
    auto other = GLAllocator::create();
    auto foreign = other->newBuffer();
    auto stray = std::make_shared<StrayObject>();
    auto unnamed = GLBuffer::buffer();
    auto adopted = GLBuffer::buffer();
    // An object must already have a name to be adopted; the "add unnamed" case below covers the
    // refusal.
    adopted->createHandle();
    allocator->addObject(adopted);

    struct Case {
        const char* what;
        std::function<void()> call;
        const char* name;
    } cases[] = {
        {"destroy foreign", [&] { allocator->destroyObject(foreign); }, fnd::kInvalidArgumentException},
        {"forget foreign", [&] { allocator->forgetObject(foreign); }, fnd::kInternalInconsistencyException},
        {"destroy stray", [&] { allocator->destroyObject(stray); }, fnd::kInvalidArgumentException},
        {"forget stray", [&] { allocator->forgetObject(stray); }, fnd::kInvalidArgumentException},
        {"add stray", [&] { allocator->addObject(stray); }, fnd::kInvalidArgumentException},
        {"add unnamed", [&] { allocator->addObject(unnamed); }, fnd::kInvalidArgumentException},
        {"add twice", [&] { allocator->addObject(adopted); }, fnd::kInvalidArgumentException},
        {"add owned elsewhere", [&] { allocator->addObject(foreign); }, fnd::kInvalidArgumentException},
    };
    // A foreign object gives different errors: destroying it is an invalid argument, forgetting it
    // an internal inconsistency. c.what identifies the failing case.
    for (const Case& c : cases) {
        EXPECT_EQ(raisedName(c.call), c.name) << c.what;
    }
    // The eight refused calls must leave both memberships as they were: adopted here, foreign in
    // the other allocator.
    EXPECT_EQ(allocator->buffers().size(), 1u);
    EXPECT_EQ(other->buffers().size(), 1u);
    allocator->destroyAllObjects();
    other->destroyAllObjects();
}

TEST_F(GLAllocatorTest, ForgottenObjectsDeleteTheirOwnNames) {
    auto allocator = GLAllocator::create();
    auto texture = allocator->newTexture(rgba2x2());
    texture->allocateStorage();
    GLuint name = texture->handle();
    EXPECT_EQ(raisedName([&] { texture->destroyHandle(); }), kManaged);
    allocator->forgetObject(texture);
    EXPECT_TRUE(allocator->textures().empty());
    EXPECT_FALSE(texture->handleOwner());
    // Forgetting clears the owner but keeps the name, so from here the caller has to destroy it.
    EXPECT_EQ(texture->handle(), name);
    texture->destroyHandle();
    EXPECT_EQ(texture->handle(), 0u);
    EXPECT_FALSE(glIsTexture(name));
    EXPECT_EQ(raisedName([&] { texture->destroyHandle(); }), "Trying to destroy a NULL handle");
}

TEST_F(GLAllocatorTest, HandleCreationNeedsACurrentContextAndNoExistingName) {
    auto buffer = GLBuffer::buffer();
    buffer->createHandle();
    EXPECT_EQ(raisedName([&] { buffer->createHandle(); }), "Trying to create a new handle over an existing one");
    // Deleting the name needs a context, so this comes before the current context is cleared.
    buffer->destroyHandle();

    gles::Context::setCurrentContext(nullptr);
    // An allocator can be created without a context; only generating a name fails, and the failed
    // buffer must not stay listed.
    auto allocator = GLAllocator::create();
    EXPECT_EQ(raisedName([&] { allocator->newBuffer(); }), "Could not create handle (no current GL context?)");
    EXPECT_TRUE(allocator->allObjects().empty());
}

TEST_F(GLAllocatorTest, ReleasingObjectsOrTheAllocatorDeletesNoName) {
    auto allocator = GLAllocator::create();
    GLuint dropped = 0;
    {
        // The only reference the test holds ends with this scope, yet the allocator still lists
        // one texture afterwards.
        auto texture = allocator->newTexture(rgba2x2());
        texture->allocateStorage();
        dropped = texture->handle();
    }
    EXPECT_EQ(allocator->textures().size(), 1u);
    auto kept = allocator->newBuffer();
    // Loading data binds the name, which glIsBuffer needs in order to report it as a buffer.
    kept->loadData("abcd", 4, GL_STATIC_DRAW, GL_ARRAY_BUFFER);
    GLuint keptName = kept->handle();

    allocator.reset();
    EXPECT_EQ(capture()->count("Allocator still contains GL objects while being deallocated."), 1);
    EXPECT_FALSE(kept->handleOwner());
    EXPECT_TRUE(glIsBuffer(keptName));
    // With its owner gone, the surviving buffer can delete its own name again.
    kept->destroyHandle();
    EXPECT_FALSE(glIsBuffer(keptName));
    EXPECT_TRUE(glIsTexture(dropped)) << "a member nobody held leaves its name behind";
    // No wrapper is left for this name, so it is deleted through GL directly.
    glDeleteTextures(1, &dropped);
}

} // namespace
