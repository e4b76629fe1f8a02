// The canvas object: creation and destruction, its two queues, the OpenGL ES context, the named textures,
// the distance-map and selection-mask textures and the render target.
#include "VDCanvas.h"

#include <cmath>
#include <leptonica/allheaders.h>

#include "EXDebug.h"
#include "Foundation/Bundle.h"
#include "GLES/TextureLoader.h"
#include "OperationAdditions.h"
#include "VDCanvasSharedGL.h"

namespace {

// Guards gLastCanvas, which is weak so that remembering the newest canvas does not keep it alive.
// _debug_lastCanvas() therefore returns null once that canvas has been released.
std::mutex gLastCanvasMutex;
std::weak_ptr<VDCanvas> gLastCanvas;

// Textures whose pictures are tiled at many scales get mipmaps and mirrored repetition.
bool isMipmappedTextureName(const std::string& name) {
    return name == "paper1" || name == "paper2" || name == "blackboard1" || name == "blackboard2";
}

[[noreturn]] void raiseInternal(const char* reason) {
    throw fnd::Exception(fnd::kInternalInconsistencyException, reason);
}

} // namespace

// Records the canvas as the latest one. A canvas constructed directly, without this function, is
// not recorded.
std::shared_ptr<VDCanvas> VDCanvas::create(const fnd::Dictionary& options) {
    auto canvas = std::make_shared<VDCanvas>(options);
    std::lock_guard lock(gLastCanvasMutex);
    gLastCanvas = canvas;
    return canvas;
}

// Sets up the undo manager and the edit queue but no OpenGL objects; those need prepareGLContext()
// first. A missing "disableUndoRegistration" option leaves undo registration on.
VDCanvas::VDCanvas(const fnd::Dictionary& options) {
    undoManager_ = fnd::UndoManager::create();
    auto disable = options.find("disableUndoRegistration");
    if (disable != options.end() && disable->second.boolValue()) {
        undoManager_->disableUndoRegistration();
    }
    canvasQueue_ = fnd::OperationQueue::create();
    // One operation at a time, so queued edits do not overlap on the canvas's data.
    canvasQueue_->setMaxConcurrentOperationCount(1);
    usesForegroundBaking_ = true;
    stopDistance_ = 8.0;
}

// The order matters: the edit queue drains first, because its operations may still use the
// context, and the context is torn down after that.
VDCanvas::~VDCanvas() {
    // Queued edits finish before the bitmaps they work on go away.
    if (auto queue = std::exchange(canvasQueue_, nullptr)) {
        while (!queue->waitUntilAllOperationsAreFinished(60.0)) {
            EXLogWarning("Still waiting for canvas operations to finish");
        }
    }
    // An exception leaving a destructor would end the program, so a failed clean-up is logged
    // instead.
    try {
        cleanupGLContext();
    } catch (const std::exception& exception) {
        EXLogError("Canvas GL clean-up failed: %s", exception.what());
    }
}

std::shared_ptr<VDCanvas> VDCanvas::_debug_lastCanvas() {
    std::lock_guard lock(gLastCanvasMutex);
    return gLastCanvas.lock();
}

// Scale at which the whole page fits the container, taken from the side that limits it. A page of
// 1000 × 500 (aspect 2) in a 400 × 400 container (aspect 1) is limited by width: 400 / 1000 = 0.4,
// so it is drawn 400 × 200. With equal aspects both quotients agree, and the height is used.
double VDCanvas::renderingScaleForContainerSize(gfx::Size container) const {
    const double pageAspect = height_ == 0 ? 1.0 : double(width_) / double(height_);
    const double containerAspect = container.height == 0 ? 1.0 : container.width / container.height;
    if (pageAspect > containerAspect) {
        return container.width / double(width_);
    }
    return container.height / double(height_);
}

// Returns null while there is no bitmap data, so callers must check the result.
gfx::ImageRef VDCanvas::createBitmapImage() const {
    if (bitmapData_.empty()) {
        return nullptr;
    }
    return gfx::makeGrayImage(width_, height_, bitmapData_);
}

gfx::Rect VDCanvas::foregroundExtractionRect() const {
    std::lock_guard lock(foregroundRectMutex_);
    return foregroundExtractionRect_;
}

void VDCanvas::setForegroundExtractionRect(const gfx::Rect& rect) {
    std::lock_guard lock(foregroundRectMutex_);
    foregroundExtractionRect_ = rect;
}

// Scales and rotates about the centre of the extraction rectangle, then moves by the translation.
// With centre (100, 50), scale 2, no rotation and translation (10, 0), the point (110, 50) goes to
// (10, 0), then (20, 0), then (130, 50). The centre itself lands on c + t whatever the scale and
// angle.
gfx::AffineTransform VDCanvas::foregroundTransform() const {
    // One locked copy, so both centre coordinates come from the same rectangle even if another
    // thread sets a new one meanwhile.
    const gfx::Rect rect = foregroundExtractionRect();
    const gfx::Point c{rect.midX(), rect.midY()};
    const gfx::Point t = foregroundTranslation_;
    // p -> R(theta) * s * (p - c) + c + t, composed from the innermost step outwards.
    return gfx::AffineTransform::translation(-c.x, -c.y)
        .concat(gfx::AffineTransform::scale(foregroundScale_, foregroundScale_))
        .concat(gfx::AffineTransform::rotation(foregroundRotation_))
        .concat(gfx::AffineTransform::translation(c.x + t.x, c.y + t.y));
}

// Blocks until the edit queue is empty, logging a warning after each 60 seconds of waiting. It
// returns at once when the destructor has already taken the queue.
void VDCanvas::waitUntilAllCanvasOperationsAreFinished() {
    if (!canvasQueue_) {
        return;
    }
    while (!canvasQueue_->waitUntilAllOperationsAreFinished(60.0)) {
        EXLogWarning("Still waiting for canvas operations to finish");
    }
}

// ---- OpenGL ES context ----

std::shared_ptr<gles::ShareGroup> VDCanvas::glSharegroup() const {
    // Valid between prepareGLContext() and cleanupGLContext(); outside that span there is no
    // context and this raises.
    if (!context_ || !context_->sharegroup()) {
        raiseInternal("self.context.sharegroup == nil");
    }
    return context_->sharegroup();
}

// Creates the context, its serial queue, the allocator and the image-processing context. It may
// run again only after cleanupGLContext() has released the previous context, otherwise it raises.
void VDCanvas::prepareGLContext() {
    if (context_) {
        raiseInternal("self.context != nil");
    }
    auto queue = fnd::OperationQueue::create();
    queue->setMaxConcurrentOperationCount(1);
    queue->setName("Canvas Context Queue");
    // The GL work is what the user waits for, and the preparation waits for each step of it while the page's
    // distance map keeps every worker busy with its tiles: at the default priority each step queued behind a round
    // of tiles, so the context and draw components were ready only when the map was.
    queue->setQualityOfService(fnd::QualityOfService::UserInitiated);
    // In the canvases' share group, whose programs and kept textures every canvas reuses.
    auto context = gles::Context::create(gles::API::OpenGLES2, VDCanvasSharedGL::instance().shareGroup());
    if (!context) {
        raiseInternal("self.context == nil");
    }
    // The members are set only after the context exists, so a failed creation leaves the canvas
    // unprepared. They must be set before the first operation below, which goes through
    // contextQueue_ and context_.
    contextQueue_ = queue;
    context_ = context;
    allocator_ = GLAllocator::create();
    allocator_->setName("Canvas");
    IPContextOptions options;
    options.eaglContext = context_;
    processingContext_ = IPOpenGLContext::contextWithOptions(options);
    performSyncOperationInContext([] {
        const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        EXLogVerbose("GL Version: %s [GL]", version ? version : "");
        glDisable(GL_DEPTH_TEST);
    });
    // Leaves the calling thread without a current context, so that the canvas's context is used
    // from its queue. A context the caller had made current before is not restored.
    gles::Context::setCurrentContext(nullptr);
}

// Runs the block on the context queue with the canvas's context current, and raises if there is no
// queue. The queue is serial, so a block already running on it must not wait for another one: the
// second could not start until the first had ended.
void VDCanvas::performOperationInContext(std::function<void()> block, bool wait) {
    auto queue = contextQueue_;
    if (!queue) {
        raiseInternal("self.contextQueue == ((void *)0)");
    }
    // Captured by value, so the context outlives the queued block even if the member is reset.
    auto context = context_;
    ex_addOperationWithBlock(
        *queue,
        [context, block = std::move(block)] {
            // The current context belongs to a thread, and a queue may run its operations on
            // different threads, so it is set for each block and cleared afterwards, also when the
            // block throws.
            gles::Context::setCurrentContext(context);
            try {
                block();
            } catch (...) {
                gles::Context::setCurrentContext(nullptr);
                throw;
            }
            gles::Context::setCurrentContext(nullptr);
        },
        wait);
}

// Releases the OpenGL side and may be called repeatedly: without a context it does nothing. Taking
// the queue out of its member first makes later performOperationInContext() calls raise instead of
// adding work while the queue drains.
void VDCanvas::cleanupGLContext() {
    if (!context_) {
        return;
    }
    if (auto queue = std::exchange(contextQueue_, nullptr)) {
        while (!queue->waitUntilAllOperationsAreFinished(60.0)) {
            EXLogWarning("Still waiting for canvas context operations to finish");
        }
    }
    {
        // OpenGL deletes objects in the current context, so the drawables, allocator objects and
        // draw components go while this one is current on the calling thread.
        gles::ScopedCurrentContext current(context_);
        if (processingContext_) {
            processingContext_->destroyAllNamedDrawables();
        }
        if (allocator_) {
            // Must come before destroyAllObjects(), which would otherwise delete the distance-map
            // textures that the next canvas could reuse.
            keepDistanceMapTextures();
            allocator_->destroyAllObjects();
        }
        drawComponents_.clear();
    }
    gles::Context::setCurrentContext(nullptr);
    framebuffer_.reset();
    renderbuffer_.reset();
    selectionMaskTexture_.reset();
    foregroundRetinaTexture_.reset();
    retinaTexture_.reset();
    {
        std::lock_guard lock(texturesMutex_);
        textures_.clear();
    }
    processingContext_.reset();
    context_.reset();
}

// Hands the distance-map textures over to the shared store. It needs the canvas's context current
// and leaves the members set; cleanupGLContext() resets them.
void VDCanvas::keepDistanceMapTextures() {
    auto& shared = VDCanvasSharedGL::instance();
    // Texture names mean something only within their share group, so textures from another group
    // cannot be passed on.
    if (!shared.shareGroup() || context_->sharegroup() != shared.shareGroup()) {
        return;
    }
    std::vector<GLTextureRef> kept;
    for (const GLTextureRef& texture : {retinaTexture_, foregroundRetinaTexture_}) {
        if (texture && texture->handle() != 0 && allocator_->textures().contains(texture)) {
            // Takes the texture from the allocator, so that destroyAllObjects() does not delete
            // it. createRetinaTexture() adds it to the next canvas's allocator.
            allocator_->forgetObject(texture);
            kept.push_back(texture);
        }
    }
    if (kept.empty()) {
        return;
    }
    // The next canvas overwrites them from its own context: nothing of this one may still be pending on them.
    glFinish();
    for (auto& texture : kept) {
        shared.keepTexture(std::move(texture));
    }
}

// ---- Named textures ----

void VDCanvas::prepareTextures() {
    struct NamedResource {
        const char* name;
        const char* resource;
        const char* extension;
    };
    static const NamedResource kTextures[] = {
        {"noise", "noise", "png"},
        {"paper1", "paper3", "png"},
        {"paper2", "paper3", "png"},
        {"blackboard1", "blackboard1", "jpg"},
        {"blackboard2", "blackboard2", "jpg"},
        {"transpattern", "transpattern", "png"},
    };
    auto bundle = fnd::Bundle::main();
    for (const auto& texture : kTextures) {
        std::optional<std::filesystem::path> path;
        if (bundle) {
            path = bundle->pathForResource(texture.resource, texture.extension);
        }
        // A resource that is not found gives an empty path, which removes the name from the table.
        registerTextureWithName(texture.name, path ? path->string() : std::string());
    }
}

// Changes the path used for a later load. A texture already loaded under the name stays in
// textures_ and is still returned.
void VDCanvas::registerTextureWithName(const std::string& name, const std::string& path) {
    std::lock_guard lock(texturesMutex_);
    if (path.empty()) {
        textureURLs_.erase(name);
    } else {
        textureURLs_[name] = path;
    }
}

std::optional<std::string> VDCanvas::textureURLForName(const std::string& name) const {
    std::lock_guard lock(texturesMutex_);
    auto it = textureURLs_.find(name);
    if (it == textureURLs_.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Returns the cached texture or loads it, which needs a current OpenGL context. The lock is
// released during the load and taken again to store the result, so two threads may load the same
// name and the first to store wins. Failures are not cached: the next call tries again.
GLTextureRef VDCanvas::textureWithName(const std::string& name) {
    std::string path;
    {
        std::lock_guard lock(texturesMutex_);
        if (auto it = textures_.find(name); it != textures_.end()) {
            return it->second;
        }
        if (auto it = textureURLs_.find(name); it != textureURLs_.end()) {
            path = it->second;
        }
    }
    // A missing or unreadable resource leaves the component without its texture instead of ending the
    // program: the component draws without it and the log says why.
    if (path.empty()) {
        EXLogWarning("Could not load texture, %s > (no file)", name.c_str());
        return nullptr;
    }
    fnd::Error error;
    auto info = gles::TextureLoader::textureWithContentsOfFile(path, &error);
    if (!info || info->target == 0 || info->width == 0 || info->height == 0) {
        EXLogWarning("Could not load texture, %s > %s (%s)", name.c_str(), path.c_str(),
                     error.localizedDescription().c_str());
        return nullptr;
    }
    // The loader uploads RGBA bytes; the description says so, so that later updates use the same layout.
    auto texture = GLTexture::textureWithSpecifier(GLTexture::textureSpecifierFromTextureInfo(&*info));
    // The wrapper takes over the texture the loader has already created, with no second upload.
    texture->setFromExistingHandle(info->name);
    const bool mipmap = isMipmappedTextureName(name);
    if (mipmap) {
        texture->bind();
        glGenerateMipmap(info->target);
        GLTexture::unbind(info->target);
    }
    // Names outside these three cases keep the sampling parameters the loader gave them.
    if (mipmap) {
        _setupTexture(texture, info->target, true, true, false, true);
    } else if (name == "noise") {
        _setupTexture(texture, info->target, true, false, false, false);
    } else if (name == "transpattern") {
        _setupTexture(texture, info->target, true, false, true, false);
    }
    std::lock_guard lock(texturesMutex_);
    if (auto it = textures_.find(name); it != textures_.end()) {
        // Another context loaded it meanwhile: keep that one.
        glDeleteTextures(1, &info->name);
        // The OpenGL name has just been deleted, so the wrapper must no longer refer to it: the
        // driver may give the same number to another texture.
        texture->setFromExistingHandle(0);
        return it->second;
    }
    if (allocator_) {
        // Puts the texture under the allocator, so cleanupGLContext() deletes it with the rest.
        allocator_->addObject(texture);
    }
    textures_[name] = texture;
    return texture;
}

// Sets wrapping and filtering, and leaves the target unbound. With mipmap set, the mipmap levels
// must already exist, as textureWithName() ensures, or the texture is incomplete. Plain OpenGL ES
// 2.0 also requires power-of-two sides for repetition and mipmaps.
void VDCanvas::_setupTexture(const GLTextureRef& texture, GLenum target, bool repeating, bool mirror, bool nearest,
                             bool mipmap) {
    texture->bind();
    const GLint wrap = repeating ? (mirror ? GL_MIRRORED_REPEAT : GL_REPEAT) : GL_CLAMP_TO_EDGE;
    glTexParameteri(target, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, wrap);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, nearest ? GL_NEAREST : GL_LINEAR);
    GLint minFilter;
    if (nearest) {
        minFilter = mipmap ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST;
    } else {
        minFilter = mipmap ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR;
    }
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, minFilter);
    GLTexture::unbind(target);
}

// ---- Distance-map textures, selection mask, render target ----

GLTextureRef VDCanvas::createRetinaTexture(const MXImageAdapter& adapter) {
    auto specifier = GLTextureSpecifierMake2D(GL_TEXTURE_2D, std::int32_t(width_), std::int32_t(height_), GL_LUMINANCE,
                                              GL_UNSIGNED_BYTE);
    // A texture kept from a canvas of the same size takes the map as an update: a new one would have its memory
    // zero-filled by the driver first.
    GLTextureRef texture;
    if (context_->sharegroup() == VDCanvasSharedGL::instance().shareGroup()) {
        texture = VDCanvasSharedGL::instance().takeTexture(specifier);
    }
    if (texture) {
        allocator_->addObject(texture);
        auto update =
            GLTextureUpdateDataMakeWithBytes(adapter.imageData(), 0, 0, std::int32_t(width_), std::int32_t(height_));
        // Rows are packed without padding. At OpenGL's default alignment of 4, a row 1001 bytes
        // wide would be read as 1004, and each following row would shift.
        update.pixels.alignment = 1;
        texture->updateImageData(update);
    } else {
        texture = allocator_->newTexture(specifier);
        texture->loadImageData(GLTextureImageDataMakeWithBytes(adapter.imageData()));
    }
    texture->bind();
    // Canvas sides are arbitrary, and plain OpenGL ES 2.0 samples other than power-of-two sizes
    // only with edge clamping and no mipmaps. The default minification filter expects mipmaps, so
    // it must be replaced too.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    texture->unbind();
    return texture;
}

// Needs the distance map's adapter in place and raises without it. The member is set after the
// operation has finished, so it does not show a half-loaded texture.
void VDCanvas::prepareRetinaTexture() {
    FND_RAISE_IF(retinaAdapter_ == nullptr);
    GLTextureRef texture;
    performSyncOperationInContext([&] {
        texture = createRetinaTexture(*retinaAdapter_);
        glFlush();
    });
    retinaTexture_ = texture;
}

void VDCanvas::updateInternalRetinaTexture(const gfx::Rect& rect, bool foreground) {
    GLTextureRef texture = foreground ? foregroundRetinaTexture_ : retinaTexture_;
    MXImageAdapter::Ref adapter = foreground ? foregroundRetinaAdapter_ : retinaAdapter_;
    FND_RAISE_IF(adapter == nullptr);
    const auto x = std::int32_t(rect.x()), y = std::int32_t(rect.y());
    const auto w = std::int32_t(rect.width()), h = std::int32_t(rect.height());
    const auto H = std::int32_t(height_);
    performSyncOperationInContext([&] {
        if (!texture) {
            texture = createRetinaTexture(*adapter);
            glFlush();
            return;
        }
        if (w <= 0 || h <= 0) {
            return;
        }
        auto packed = adapter->imageAdapterByCopyingRect(gfx::Rect(x, y, w, h));
        // The texture's rows count from the opposite edge to the rectangle's y. On a canvas 1000
        // high, a rectangle with y = 100 and height 50 starts at texture row 1000 - 150 = 850.
        auto update = GLTextureUpdateDataMakeWithBytes(packed->imageData(), x, H - (y + h), w, h);
        update.pixels.alignment = 1;
        texture->updateImageData(update);
        // Other contexts of the share group (the on-screen view's) see the new texels only once this context's
        // commands are flushed.
        glFlush();
    });
    (foreground ? foregroundRetinaTexture_ : retinaTexture_) = texture;
}

// Replaces the mask texture by a new one instead of updating it. Without an extracted foreground
// the old texture is still destroyed and the member becomes null.
void VDCanvas::updateSelectionMaskTexture() {
    GLTextureRef texture;
    performSyncOperationInContext([&] {
        if (selectionMaskTexture_) {
            allocator_->destroyObject(selectionMaskTexture_);
        }
        if (!hasExtractedForeground()) {
            return;
        }
        Pix* pix = selectionMaskPix_->pix();
        if (pix == nullptr) {
            raiseInternal("pix == NULL");
        }
        // The texture is as wide as the mask's padded rows, so that its rows are read as the mask stores them.
        const auto specifier =
            GLTextureSpecifierMake2D(GL_TEXTURE_2D, std::int32_t(pixGetWpl(pix) * 4), std::int32_t(pixGetHeight(pix)),
                                     GL_LUMINANCE, GL_UNSIGNED_BYTE);
        texture = allocator_->newTexture(specifier);
        texture->loadImageData(GLTextureImageDataMakeWithBytes(pixGetData(pix)));
        glFlush();
    });
    selectionMaskTexture_ = texture;
}

// Creates the render target, a colour renderbuffer attached to a framebuffer, with storage of 512
// × 512 whatever the canvas size. Framebuffers are not shared between contexts, so this one is
// usable only in the canvas's own.
void VDCanvas::prepareRenderbuffer() {
    GLRenderbufferRef renderbuffer;
    GLFramebufferRef framebuffer;
    performSyncOperationInContext([&] {
        renderbuffer = allocator_->newRenderbuffer();
        renderbuffer->allocateStorageWithWidth(512, 512, 0x8058 /* GL_RGBA8_OES */);
        framebuffer = allocator_->newFramebuffer();
        framebuffer->attachRenderBuffer(renderbuffer, GL_COLOR_ATTACHMENT0);
    });
    renderbuffer_ = renderbuffer;
    framebuffer_ = framebuffer;
}
