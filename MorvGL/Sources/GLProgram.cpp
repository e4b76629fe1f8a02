/*
 * Builds a program from shaders and answers name lookups from maps filled at link time. Attaching
 * a shader creates the GL name on demand, while linking, validating and drawing go through
 * _requireHandle and throw without one. link refills the uniform and attribute maps, which the
 * location queries then read without asking the driver. beginDrawing selects the program and
 * reports a change of context since the last draw.
 */
#include "GLProgram.h"

#include <utility>

#include "EXDebug.h"
#include "GLError.h"

std::shared_ptr<GLProgram> GLProgram::program() {
    return std::make_shared<GLProgram>();
}

GLuint GLProgram::generateName() {
    return glCreateProgram();
}

void GLProgram::deleteName(GLuint name) {
    glDeleteProgram(name);
}

void GLProgram::_requireHandle() const {
    if (mHandle == 0) {
        throw fnd::Exception(fnd::kInternalInconsistencyException, "");
    }
}

void GLProgram::attachShader(const std::shared_ptr<GLShader>& shader) {
    if (!shader) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "");
    }
    if (mHandle == 0) {
        createHandle();
    }
    // GL ES refuses a second shader of one type, so the old one is detached before the new one is
    // attached.
    if (shaders_.contains(shader->type())) {
        detachShaderWithType(shader->type());
    }
    glAttachShader(mHandle, shader->handle());
    shaders_[shader->type()] = shader;
}

void GLProgram::detachShaderWithType(GLenum type) {
    _requireHandle();
    auto it = shaders_.find(type);
    if (it != shaders_.end()) {
        // The handle comes from the recorded shader, so the erase, which may free that wrapper,
        // has to follow.
        glDetachShader(mHandle, it->second->handle());
        shaders_.erase(it);
    }
}

std::shared_ptr<GLShader> GLProgram::attachedShaderWithType(GLenum type) const {
    auto it = shaders_.find(type);
    return it == shaders_.end() ? nullptr : it->second;
}

void GLProgram::bindAttributeLocation(std::int32_t location, const std::string& name) {
    _requireHandle();
    // GL applies the binding at the next link; an already linked program keeps its locations until
    // then.
    glBindAttribLocation(mHandle, static_cast<GLuint>(location), name.c_str());
}

bool GLProgram::link(fnd::Error* error) {
    _requireHandle();
    glLinkProgram(mHandle);
    GLint status = 0;
    glGetProgramiv(mHandle, GL_LINK_STATUS, &status);
    if (status != GL_TRUE) {
        char log[512] = {};
        // The size passed counts the terminator, so a log longer than 510 characters is cut.
        glGetProgramInfoLog(mHandle, 511, nullptr, log);
        fnd::setError(error, GLInfoLogError(log));
        return false;
    }

    // A failed link has returned above, so the maps then still describe the previous successful
    // link.
    uniforms_.clear();
    GLint count = 0;
    glGetProgramiv(mHandle, GL_ACTIVE_UNIFORMS, &count);
    for (GLint index = 0; index < count; ++index) {
        char name[256] = {};
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(mHandle, static_cast<GLuint>(index), sizeof name, &length, &size, &type, name);
        if (length < 1) {
            continue;
        }
        GLint location = glGetUniformLocation(mHandle, name);
        std::string key(name);
        // The location was asked with the full name; only the key loses the suffix, so
        // "weights[0]" is stored as "weights".
        if (key.size() >= 3 && key.compare(key.size() - 3, 3, "[0]") == 0) {
            key.resize(key.size() - 3);
        }
        // A "[0]" still left is an inner array: "lights[0].color" raises, and so does "m[0][0]",
        // cut to "m[0]".
        if (key.find("[0]") != std::string::npos) {
            GLRaise("Uniforms with arrays of arrays are not supported");
        }
        uniforms_[key] = location;
    }

    attributes_.clear();
    glGetProgramiv(mHandle, GL_ACTIVE_ATTRIBUTES, &count);
    for (GLint index = 0; index < count; ++index) {
        char name[256] = {};
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveAttrib(mHandle, static_cast<GLuint>(index), sizeof name, &length, &size, &type, name);
        if (length >= 1) {
            attributes_[name] = glGetAttribLocation(mHandle, name);
        }
    }
    return true;
}

bool GLProgram::validate(fnd::Error* error) {
    _requireHandle();
    // GL validates against its current state, so the answer holds only for the state at this call.
    glValidateProgram(mHandle);
    GLint status = 0;
    glGetProgramiv(mHandle, GL_VALIDATE_STATUS, &status);
    if (status != GL_TRUE) {
        char log[512] = {};
        glGetProgramInfoLog(mHandle, 511, nullptr, log);
        fnd::setError(error, GLInfoLogError(log));
        return false;
    }
    return true;
}

void GLProgram::use() {
    _requireHandle();
    glUseProgram(mHandle);
}

bool GLProgram::beginDrawing() {
    _requireHandle();
    glUseProgram(mHandle);
    const void* context = eglGetCurrentContext();
    // The first draw with a current context returns true, as the stored pointer starts null. Draws
    // from contexts A, A, B, A give true, false, true, true.
    return std::exchange(lastDrawingContext_, context) != context;
}

std::vector<std::string> GLProgram::allAttributeNames() const {
    std::vector<std::string> names;
    for (const auto& [name, location] : attributes_) {
        names.push_back(name);
    }
    return names;
}

std::vector<std::string> GLProgram::allUniformNames() const {
    std::vector<std::string> names;
    for (const auto& [name, location] : uniforms_) {
        names.push_back(name);
    }
    return names;
}

std::int32_t GLProgram::attributeLocationForName(const std::string& name) const {
    auto it = attributes_.find(name);
    // An unknown name throws instead of giving -1 as GL does. Linking may drop an unused
    // attribute, so a declared name can be missing.
    if (it == attributes_.end()) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "");
    }
    return it->second;
}

std::int32_t GLProgram::uniformLocationForName(const std::string& name) const {
    auto it = uniforms_.find(name);
    if (it == uniforms_.end()) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "");
    }
    return it->second;
}

std::string GLProgram::description() const {
    return ex_format("<GLProgram: 0x%lx, handle: %d, owner: %s>", reinterpret_cast<unsigned long>(this), mHandle,
                     _ownerDescription().c_str());
}
