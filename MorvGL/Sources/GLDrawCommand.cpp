/*
 * Collects the state of one draw call in maps keyed by name or texture unit, then replays it into
 * GL. The setters only change the maps and fields; draw() holds the program's mutex while it
 * applies uniforms, attributes and textures in that order, draws, and unbinds the textures. GL
 * errors are logged between the stages, which narrows down the stage that caused one.
 */
#include "GLDrawCommand.h"

#include <algorithm>
#include <vector>

#include "EXDebug.h"
#include "GLError.h"

std::shared_ptr<GLDrawCommand> GLDrawCommand::drawCommand() {
    return std::make_shared<GLDrawCommand>();
}

GLDrawCommand::~GLDrawCommand() {
    mProgram.reset();
}

void GLDrawCommand::setElementIndexes(GLBufferRef indexes, GLenum type) {
    // Checked before either field changes, so a rejected type leaves the previous index buffer and
    // type in place.
    if (type != GL_UNSIGNED_BYTE && type != GL_UNSIGNED_SHORT && type != GL_UNSIGNED_INT) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "");
    }
    mElementIndexes = std::move(indexes);
    mElementIndexType = type;
}

void GLDrawCommand::setTexture(const GLTextureRef& texture, GLenum unit) {
    if (!texture) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "");
    }
    // The key goes to glActiveTexture unchanged, so it is an enumerant such as GL_TEXTURE0, not a
    // plain index.
    mTextures[unit] = texture;
}

void GLDrawCommand::setTexture(const GLTextureRef& texture, GLenum target, GLenum unit) {
    // A null texture skips this test and raises in the other overload instead.
    if (texture && texture->target() != target) {
        GLRaise("Target mismatch");
    }
    setTexture(texture, unit);
}

GLTextureRef GLDrawCommand::textureForUnit(GLenum unit) const {
    auto it = mTextures.find(unit);
    return it == mTextures.end() ? nullptr : it->second;
}

GLValueRef GLDrawCommand::uniformForName(const std::string& name) const {
    auto it = mUniforms.find(name);
    return it == mUniforms.end() ? nullptr : it->second;
}

void GLDrawCommand::setAttribute(GLValueRef value, const std::string& name) {
    GLDrawAttribute attribute;
    attribute.kind = GLDrawAttribute::Kind::Value;
    attribute.value = std::move(value);
    // Replaces the whole record, so a name that was fed from a buffer drops that buffer.
    mAttributes[name] = std::move(attribute);
}

void GLDrawCommand::setAttributeBuffer(GLBufferRef buffer, std::int32_t size, GLenum type, bool normalized,
                                       std::int32_t stride, std::int64_t offset, const std::string& name) {
    GLDrawAttribute attribute;
    attribute.kind = GLDrawAttribute::Kind::Buffer;
    attribute.buffer = std::move(buffer);
    attribute.size = size;
    attribute.type = type;
    attribute.normalized = normalized;
    attribute.stride = stride;
    attribute.offset = static_cast<std::int32_t>(offset);
    mAttributes[name] = std::move(attribute);
}

// The pointer refers into the map: it is valid until that attribute is removed, and setting the
// name again changes the record behind it.
const GLDrawAttribute* GLDrawCommand::attributeForName(const std::string& name) const {
    auto it = mAttributes.find(name);
    return it == mAttributes.end() ? nullptr : &it->second;
}

namespace {

// A value of the same type and shape that differs from the value in its first component.
GLValueRef differentValue(const GLValue& value) {
    // Counts the components to copy: an array of two matrices of size 4 has 2 * 16 = 32 floats, a
    // single vector of size 3 has 3. A count below 1 is taken as one element.
    const std::int32_t perElement = value.isMatrix() ? value.size() * value.size() : value.size();
    const std::size_t count = std::size_t(perElement) * std::size_t(std::max(value.count(), 1));
    if (value.type() == GL_INT) {
        std::vector<std::int32_t> ints(value.intValues(), value.intValues() + count);
        // Flipping the lowest bit gives a different integer without overflow: 4 becomes 5 and 5
        // becomes 4.
        ints[0] ^= 1;
        return GLValue::vectorArrayWithInts(ints.data(), value.size(), value.count());
    }
    std::vector<float> floats(value.floatValues(), value.floatValues() + count);
    floats[0] = floats[0] == 0.0f ? 1.0f : 0.0f;
    return value.isMatrix() ? GLValue::matrixArrayWithFloats(floats.data(), value.size(), value.count())
                            : GLValue::vectorArrayWithFloats(floats.data(), value.size(), value.count());
}

} // namespace

void GLDrawCommand::draw() {
    GL_LOG_ERROR();
    // Without a program GL would draw with whatever program happens to be current.
    if (!mProgram) {
        EXLogError("Trying to draw without a program, ignoring...");
        return;
    }
    // From the uniforms to the draw call, no other context's draw of the program comes between.
    std::lock_guard drawing(mProgram->drawMutex());
    // Called with the mutex held; the result decides whether each uniform below is set twice or
    // once.
    const bool afterAnotherContext = mProgram->beginDrawing();
    GL_LOG_ERROR();

    for (const auto& [name, value] : mUniforms) {
        if (mProgram->hasUniformNamed(name)) {
            const auto location = mProgram->uniformLocationForName(name);
            if (afterAnotherContext) {
                // A change of value is what makes this context upload the program's values again.
                differentValue(*value)->setUniformAtLocation(location);
            }
            value->setUniformAtLocation(location);
        } else {
            EXLogError("Trying to set non existent uniform (%s), ignoring...", name.c_str());
        }
    }
    GL_LOG_ERROR();

    for (const auto& [name, attribute] : mAttributes) {
        // Attributes the program does not have are skipped silently, whereas unknown uniforms are
        // logged.
        if (!mProgram->hasAttributeNamed(name)) {
            continue;
        }
        const auto location = mProgram->attributeLocationForName(name);
        if (attribute.kind == GLDrawAttribute::Kind::Value) {
            attribute.value->setAttributeAtLocation(location);
            // GL uses the constant value only while the array is disabled, and an earlier draw may
            // have left it enabled at this location.
            glDisableVertexAttribArray(static_cast<GLuint>(location));
        } else {
            // Must come before glVertexAttribPointer, which captures the buffer bound to
            // GL_ARRAY_BUFFER and reads its last argument as a byte offset into it.
            attribute.buffer->bind(GL_ARRAY_BUFFER);
            glVertexAttribPointer(static_cast<GLuint>(location), attribute.size, attribute.type,
                                  attribute.normalized ? GL_TRUE : GL_FALSE, attribute.stride,
                                  reinterpret_cast<const void*>(static_cast<std::intptr_t>(attribute.offset)));
            glEnableVertexAttribArray(static_cast<GLuint>(location));
        }
    }
    GL_LOG_ERROR();

    for (const auto& [unit, texture] : mTextures) {
        glActiveTexture(unit);
        texture->bind();
    }
    GL_LOG_ERROR();

    // An empty draw is logged but does not return early, so the textures bound above are still
    // unbound below.
    if (mElementCount < 1) {
        EXLogError("Trying to draw empty array, forgot to set firstElement/elementCount");
    } else if (mElementIndexes) {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mElementIndexes->handle());
        // The first element is a byte offset into the index buffer.
        glDrawElements(mMode, mElementCount, mElementIndexType,
                       reinterpret_cast<const void*>(static_cast<std::intptr_t>(mFirstElement)));
    } else {
        // Here mFirstElement counts vertices, not bytes: skipping 6 entries takes 6 here, but 12
        // in the indexed branch with GL_UNSIGNED_SHORT.
        glDrawArrays(mMode, mFirstElement, mElementCount);
        GL_LOG_ERROR();
    }

    // Each unit has to be made active again before its texture is unbound. The map is ordered, so
    // the highest unit used stays active afterwards.
    for (const auto& [unit, texture] : mTextures) {
        glActiveTexture(unit);
        texture->unbind();
    }
}
