/*
 * Wraps typed contents, here GL textures, as immutable images, turns them into cif::Image recipes
 * and describes how a kernel samples them. CIImageWithOptions() looks up the factory registered
 * for the image's type; for a GL texture that leads through _CIImageFromGLBackedIPImage() to
 * IPOpenGLDrawable. The registry is the one piece of shared mutable state, and a type must be
 * registered before an image of it is converted. IPSampler resolves its option words to integer
 * codes once, at construction, and the mtl_ methods later map those codes to Metal's values.
 */
#include "IPImage.h"

#include <map>
#include <mutex>

#include "EXDebug.h"
#include "Foundation/Error.h"
#include "Graphics/Bitmap.h"
#include "IPContext.h"
#include "IPOpenGLDrawable.h"

namespace {

constexpr const char* kImageNotImplemented = "Not implemented";
constexpr const char* kImageYes = "__objc_yes";

// Guards the registry of factories only: a factory is called once the lock is let go, so that a conversion neither
// holds up the others nor needs the lock to be re-entrant.
std::mutex& registryLock() {
    // A function-local static is built on first use, so a registration that runs while globals are
    // still being initialised finds both the lock and the map ready.
    static std::mutex lock;
    return lock;
}

std::map<std::int64_t, IPCIImageFactory>& registry() {
    static std::map<std::int64_t, IPCIImageFactory> factories;
    return factories;
}

// The GL additions answer for type 0 from the start of the program.
[[maybe_unused]] const bool registeredGLFactory = [] {
    IPImage::registerCIImageFactoryForType(IPImageTypeGLTexture,
                                           [](const IPImageRef& image, const IPCIImageOptions& options) {
                                               return IPImage::_CIImageFromGLBackedIPImage(image, options);
                                           });
    return true;
}();

} // namespace

// Nothing here checks that the contents match the type. Whoever passes type 0 must pass a
// GLTexture, because description() and GLTexture() cast on the strength of the type alone.
IPImage::IPImage(std::int64_t dimension, std::int64_t type, std::shared_ptr<void> contents, IPDouble3 origin,
                 IPDouble3 size)
    : dimension_(dimension), type_(type), contents_(std::move(contents)), origin_(origin), size_(size) {
    if (!contents_) {
        IPRaise(fnd::kInvalidArgumentException, "contents == ((void *)0)");
    }
}

std::string IPImage::description() const {
    // The constructor accepts any dimension, so the range is checked here before it indexes the
    // name table.
    if (dimension_ < 1 || dimension_ > 3) {
        IPRaise(kImageNotImplemented, "1");
    }
    static const char* const kDimensions[] = {"1D", "2D", "3D"};
    // The word class is needed because inside IPImage the plain name GLTexture means the member
    // function.
    const std::string contents = type_ == IPImageTypeGLTexture
                                     ? static_cast<const class GLTexture*>(contents_.get())->description()
                                     : ex_format("%p", contents_.get());
    return ex_format("<IPImage [%s]: 0x%zx, origin: (%f,%f,%f) size: (%f,%f,%f) contents: %s>",
                     kDimensions[dimension_ - 1], reinterpret_cast<std::size_t>(this), origin_[0], origin_[1],
                     origin_[2], size_[0], size_[1], size_[2], contents.c_str());
}

cif::Image IPImage::CIImageWithOptions(const IPCIImageOptions& options) const {
    // shared_from_this() needs an image already owned by a shared_ptr; on one built on the stack
    // it throws std::bad_weak_ptr.
    return invokeCIImageFactoryWithImage(shared_from_this(), options);
}

void IPImage::registerCIImageFactoryForType(std::int64_t type, IPCIImageFactory block) {
    std::lock_guard lock(registryLock());
    // The first registration of a type stays; a second raises before the map is touched.
    if (registry().contains(type)) {
        IPRaise(fnd::kInvalidArgumentException, "self.coreImageFactories[@(type)] != ((void *)0)");
    }
    registry()[type] = std::move(block);
}

cif::Image IPImage::invokeCIImageFactoryWithImage(const IPImageRef& image, const IPCIImageOptions& options) {
    IPCIImageFactory factory;
    {
        std::lock_guard lock(registryLock());
        if (auto it = registry().find(image->type()); it != registry().end()) {
            // Copied out under the lock, so the call below does not depend on the map entry.
            factory = it->second;
        }
    }
    // Reached for a type nobody registered, and also for one registered with an empty function.
    if (!factory) {
        IPRaise(fnd::kInvalidArgumentException, "block == ((void *)0)");
    }
    return factory(image, options);
}

std::size_t IPImage::coreImageFactoryCount() {
    std::lock_guard lock(registryLock());
    return registry().size();
}

IPImageRef IPImage::imageWithGLTexture(const GLTextureRef& texture) {
    if (!texture) {
        IPRaise(fnd::kInvalidArgumentException, "texture == ((void *)0)");
    }
    std::int64_t d = 0;
    switch (texture->kind()) {
    case GLTextureKind1D:
        d = IPImageDimension1D;
        break;
    case GLTextureKind2D:
        d = IPImageDimension2D;
        break;
    case GLTextureKind3D:
        d = IPImageDimension3D;
        break;
    default:
        IPRaise(fnd::kInvalidArgumentException, "1");
    }
    // Depth must be 1 unless the texture is 3-D: a 640 x 480 2-D texture gets size (640, 480, 1),
    // while one of depth 4 raises.
    if (d != IPImageDimension3D && texture->depth() != 1) {
        IPRaise(fnd::kInvalidArgumentException, "d != IPImageDimension3D && texture.depth != 1");
    }
    // A shared_ptr<void> cannot hold a pointer to const, hence the cast. The image shares
    // ownership, so the texture lives at least as long as the image.
    return std::make_shared<const IPImage>(
        d, IPImageTypeGLTexture, std::const_pointer_cast<class GLTexture>(texture), IPDouble3{0, 0, 0},
        IPDouble3{double(texture->width()), double(texture->height()), double(texture->depth())});
}

GLTextureRef IPImage::GLTexture() const {
    if (type_ != IPImageTypeGLTexture) {
        IPRaise(fnd::kInvalidArgumentException, "self.type != IPImageTypeGLTexture");
    }
    // A cast from void checks nothing; the type test above is what justifies it.
    return std::static_pointer_cast<class GLTexture>(contents_);
}

cif::Image IPImage::_CIImageFromGLBackedIPImage(const IPImageRef& image, const IPCIImageOptions& options) {
    if (image->type() != IPImageTypeGLTexture) {
        IPRaise(fnd::kInvalidArgumentException, "image.type != IPImageTypeGLTexture");
    }
    return IPOpenGLDrawable::_CIImageWithGLTexture(image->GLTexture(), options);
}

IPSampler::IPSampler(IPImageRef image, const IPSamplerOptions& options) : image_(std::move(image)) {
    if (!image_) {
        IPRaise(fnd::kInvalidArgumentException, "image == ((void *)0)");
    }
    // A 2-D image of 640 x 480 at origin 0 gets the tile (0, 0, 640, 480); other dimensions start
    // with an empty rectangle. An explicit tile option replaces either.
    tile_ = image_->dimension() == IPImageDimension2D ? image_->extent() : gfx::Rect();
    if (options.tile) {
        tile_ = *options.tile;
    }
    if (options.transform) {
        transform_ = *options.transform;
    }
    flipped_ = options.flipped;
    mipmapBias_ = options.mipmapBias;
    wrapMode_ = wrapModeForOption(options.wrapMode);
    minFilter_ = filterForOption(options.minFilter);
    magFilter_ = filterForOption(options.magFilter);
    mipmapFilter_ = mipmapFilterForOption(options.mipmapFilter);
}

IPSamplerRef IPSampler::samplerWithImage(IPImageRef image, const IPSamplerOptions& options) {
    return std::make_shared<const IPSampler>(std::move(image), options);
}

namespace {
// Looks a word up in a small table. An absent option yields 0, so the word coded 0 in each table
// is also the default: nearest, mipmapNone and clamp. The comparison is exact, so "Linear" raises.
std::int64_t parseOption(const std::optional<std::string>& option,
                         std::initializer_list<std::pair<const char*, std::int64_t>> words) {
    if (!option) {
        return 0;
    }
    for (const auto& [word, code] : words) {
        if (*option == word) {
            return code;
        }
    }
    IPRaise(fnd::kInvalidArgumentException, kImageYes);
}
} // namespace

std::int64_t IPSampler::filterForOption(const std::optional<std::string>& option) {
    return parseOption(option, {{"nearest", 0}, {"linear", 1}});
}

std::int64_t IPSampler::mipmapFilterForOption(const std::optional<std::string>& option) {
    return parseOption(option, {{"mipmapNone", 0}, {"mipmapNearest", 1}, {"mipmapLinear", 2}});
}

std::int64_t IPSampler::wrapModeForOption(const std::optional<std::string>& option) {
    return parseOption(option, {{"clamp", 0}, {"black", 1}});
}

// The filter and mipmap codes equal Metal's own enum values and pass through unchanged. A word
// added to a parser table needs its code admitted in these checks as well.
std::int64_t IPSampler::mtl_minFilterMode() const {
    if (minFilter_ != 0 && minFilter_ != 1) {
        IPRaise(kImageNotImplemented, kImageYes);
    }
    return minFilter_;
}

std::int64_t IPSampler::mtl_magFilterMode() const {
    if (magFilter_ != 0 && magFilter_ != 1) {
        IPRaise(kImageNotImplemented, kImageYes);
    }
    return magFilter_;
}

std::int64_t IPSampler::mtl_mipFilterMode() const {
    if (mipmapFilter_ < 0 || mipmapFilter_ > 2) {
        IPRaise(kImageNotImplemented, kImageYes);
    }
    return mipmapFilter_;
}

// Unlike the filters, wrap codes differ from Metal's: black is 1 here but 4 as an address mode.
std::int64_t IPSampler::mtl_addressMode() const {
    switch (wrapMode_) {
    case 0:
        return 0; // clamp to edge
    case 1:
        return 4; // clamp to zero
    default:
        IPRaise(kImageNotImplemented, kImageYes);
    }
}
