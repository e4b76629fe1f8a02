#include "GLDrawCommand.h"

#include "EXDebug.h"
#include "GLError.h"

std::shared_ptr<GLDrawCommand> GLDrawCommand::drawCommand() {
    return std::make_shared<GLDrawCommand>();
}

GLDrawCommand::~GLDrawCommand() {
    mProgram.reset();
}

void GLDrawCommand::setElementIndexes(GLBufferRef indexes, GLenum type) {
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
    mTextures[unit] = texture;
}

void GLDrawCommand::setTexture(const GLTextureRef& texture, GLenum target, GLenum unit) {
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

const GLDrawAttribute* GLDrawCommand::attributeForName(const std::string& name) const {
    auto it = mAttributes.find(name);
    return it == mAttributes.end() ? nullptr : &it->second;
}

void GLDrawCommand::draw() {
    GL_LOG_ERROR();
    // Without a program GL would draw with whatever program happens to be current.
    if (!mProgram) {
        EXLogError("Trying to draw without a program, ignoring...");
        return;
    }
    mProgram->use();
    GL_LOG_ERROR();

    for (const auto& [name, value] : mUniforms) {
        if (mProgram->hasUniformNamed(name)) {
            value->setUniformAtLocation(mProgram->uniformLocationForName(name));
        } else {
            EXLogError("Trying to set non existent uniform (%s), ignoring...", name.c_str());
        }
    }
    GL_LOG_ERROR();

    for (const auto& [name, attribute] : mAttributes) {
        if (!mProgram->hasAttributeNamed(name)) {
            continue;
        }
        const auto location = mProgram->attributeLocationForName(name);
        if (attribute.kind == GLDrawAttribute::Kind::Value) {
            attribute.value->setAttributeAtLocation(location);
            glDisableVertexAttribArray(static_cast<GLuint>(location));
        } else {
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

    if (mElementCount < 1) {
        EXLogError("Trying to draw empty array, forgot to set firstElement/elementCount");
    } else if (mElementIndexes) {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mElementIndexes->handle());
        // The first element is a byte offset into the index buffer.
        glDrawElements(mMode, mElementCount, mElementIndexType,
                       reinterpret_cast<const void*>(static_cast<std::intptr_t>(mFirstElement)));
    } else {
        glDrawArrays(mMode, mFirstElement, mElementCount);
        GL_LOG_ERROR();
    }

    for (const auto& [unit, texture] : mTextures) {
        glActiveTexture(unit);
        texture->unbind();
    }
}
