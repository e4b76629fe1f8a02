#include "VDCanvasSharedGL.h"

#include "GLShader.h"

VDCanvasSharedGL& VDCanvasSharedGL::instance() {
    // Never destroyed: programs and textures of the group may still be referenced by canvases that outlive static
    // destruction, and EGL must not be torn down under them.
    static VDCanvasSharedGL* const shared = new VDCanvasSharedGL();
    return *shared;
}

VDCanvasSharedGL::VDCanvasSharedGL() : group_(gles::ShareGroup::create()) {}

GLProgramRef VDCanvasSharedGL::program(const std::string& vertexSource, const std::string& fragmentSource) {
    std::lock_guard lock(mutex_);
    auto key = std::make_pair(vertexSource, fragmentSource);
    if (auto it = programs_.find(key); it != programs_.end()) {
        return it->second;
    }
    // Unmanaged objects: no canvas's allocator deletes them when its canvas goes.
    auto vertexShader = GLShader::vertexShader();
    auto fragmentShader = GLShader::fragmentShader();
    vertexShader->setSource(vertexSource);
    fragmentShader->setSource(fragmentSource);
    auto program = GLProgram::program();
    if (!vertexShader->compile() || !fragmentShader->compile()) {
        vertexShader->destroyHandle();
        fragmentShader->destroyHandle();
        return nullptr;
    }
    program->attachShader(vertexShader);
    program->attachShader(fragmentShader);
    program->bindAttributeLocation(0, "a_position");
    if (!program->link()) {
        program->destroyHandle();
        vertexShader->destroyHandle();
        fragmentShader->destroyHandle();
        return nullptr;
    }
    programs_.emplace(std::move(key), program);
    return program;
}

GLTextureRef VDCanvasSharedGL::takeTexture(const GLTextureSpecifier& specifier) {
    std::lock_guard lock(mutex_);
    for (auto it = keptTextures_.begin(); it != keptTextures_.end(); ++it) {
        const GLTexture& kept = **it;
        if (kept.target() == specifier.target && kept.width() == specifier.width && kept.height() == specifier.height &&
            kept.format() == specifier.format && kept.type() == specifier.type) {
            GLTextureRef texture = *it;
            keptTextures_.erase(it);
            return texture;
        }
    }
    return nullptr;
}

void VDCanvasSharedGL::keepTexture(GLTextureRef texture) {
    if (!texture || texture->handle() == 0) {
        return;
    }
    std::lock_guard lock(mutex_);
    keptTextures_.push_back(std::move(texture));
    while (keptTextures_.size() > kMaximumKeptTextures) {
        keptTextures_.front()->destroyHandle();
        keptTextures_.erase(keptTextures_.begin());
    }
}

std::size_t VDCanvasSharedGL::keptTextureCount() const {
    std::lock_guard lock(mutex_);
    return keptTextures_.size();
}
