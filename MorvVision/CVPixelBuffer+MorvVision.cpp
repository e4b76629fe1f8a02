/*
 * Saves a planar pixel buffer as a directory and rebuilds one from it. Saving gathers the planes
 * and the description in memory and touches the disk only once all of it is ready. Loading goes
 * from the property list to a new buffer and then plane by plane. Both hold a LockScope while they
 * use plane memory, and both take plane file names from planeFileName, which keeps the two sides
 * in step. Bad contents end in false or in an exception, depending on the check.
 */
#include "CVPixelBuffer+MorvVision.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>

#include "EXDebug.h"
#include "Foundation/PropertyList.h"
#include "MXAdapterSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kFileReadCorruptFileError = 259;

std::string planeFileName(std::size_t index) {
    return "plane-" + std::to_string(index) + ".raw";
}

fnd::Error corruptError(const std::string& path, const std::string& description) {
    fnd::Error error = fnd::Error::withDescription(fnd::kCocoaErrorDomain, kFileReadCorruptFileError, description);
    error.userInfo[fnd::kFilePathErrorKey] = path;
    return error;
}

// Keeps the buffer locked for a scope, whichever way the scope is left.
class LockScope {
public:
    LockScope(gfx::PixelBuffer& buffer, std::uint32_t flags) : buffer_(buffer), flags_(flags) {
        locked_ = buffer_.lockBaseAddress(flags_);
    }
    // Unlocks with the flags of the lock call, and only if that call succeeded, also when an
    // exception from one of the raise checks unwinds the scope.
    ~LockScope() {
        if (locked_) {
            buffer_.unlockBaseAddress(flags_);
        }
    }
    bool locked() const { return locked_; }

private:
    gfx::PixelBuffer& buffer_;
    std::uint32_t flags_;
    bool locked_ = false;
};

// A stored size as a count, when it is a whole number a buffer can have.
bool sizeValue(const fnd::Value& value, std::size_t& out) {
    if (!value.isInteger()) {
        return false;
    }
    const std::int64_t v = *value.getInteger();
    // The sign is tested first, so the cast to unsigned cannot turn -1 into a huge count.
    // 2147483647 passes and 2147483648 is refused.
    if (v < 0 || std::uint64_t(v) > std::uint64_t(std::numeric_limits<std::int32_t>::max())) {
        return false;
    }
    out = std::size_t(v);
    return true;
}

} // namespace

bool CVPixelBufferSaveToURL_MorvVision(const gfx::PixelBufferRef& buffer, const std::string& path,
                                       const fnd::Dictionary&, fnd::Error* error) {
    MX_RAISE_ARG_IF(buffer == nullptr, "buf == ((void*)0)");
    fnd::Dictionary root;
    root["isPlanar"] = buffer->isPlanar();
    root["format"] = std::int64_t(buffer->pixelFormatType());
    root["width"] = std::int64_t(buffer->width());
    root["height"] = std::int64_t(buffer->height());
    fnd::Array planes;
    std::vector<std::pair<std::string, fnd::Data>> files;

    LockScope lock(*buffer, gfx::PixelBuffer::kLockReadOnly);
    if (!buffer->isPlanar()) {
        throw fnd::Exception("Not implemented", "1");
    }
    for (std::size_t i = 0; i < buffer->planeCount(); ++i) {
        const std::size_t bpr = buffer->bytesPerRowOfPlane(i), height = buffer->heightOfPlane(i);
        fnd::Value& plane = planes.emplace_back(fnd::Dictionary());
        plane["width"] = std::int64_t(buffer->widthOfPlane(i));
        plane["height"] = std::int64_t(height);
        plane["bpr"] = std::int64_t(bpr);
        const auto* base = static_cast<const std::uint8_t*>(buffer->baseAddressOfPlane(i));
        // A plane without a base address gives an empty range, which the next check turns into an
        // exception. Otherwise the whole plane is copied, row padding included: 1920 bytes per row
        // and 1080 rows give 2073600 bytes.
        fnd::Data planeData(base, base + (base ? bpr * height : 0));
        MX_RAISE_IF(fnd::kInternalInconsistencyException, planeData.empty(), "planeData.length == 0");
        files.emplace_back(planeFileName(i), std::move(planeData));
    }
    root["planes"] = planes;

    // Conversion comes before the old directory is removed, so a description that cannot be
    // serialised leaves an earlier save intact.
    fnd::Error failure;
    auto contents = fnd::dataFromPropertyList(root, fnd::PropertyListFormat::XML, &failure);
    if (!contents) {
        fnd::setError(error, failure);
        return false;
    }
    // Goes last in the list, so it is written after the planes: a save that stops halfway leaves
    // no contents.plist, and loading then fails at its first step.
    files.emplace_back("contents.plist", std::move(*contents));

    // The package replaces whatever was at the path, so no stale plane of an earlier save survives.
    std::error_code ec;
    fs::remove_all(path, ec);
    bool written = !ec && fs::create_directories(path, ec) && !ec;
    if (!written) {
        // create_directories can return false without setting an error code; EIO then stands in,
        // so that the caller still gets an error.
        failure = fnd::Error::posix(ec.value() ? ec.value() : EIO, path);
    }
    for (const auto& [name, data] : files) {
        if (!written) {
            break;
        }
        written = fnd::writeFileDataAtomically(fs::path(path) / name, data, &failure);
    }
    if (!written) {
        EXLogError("Failed to write pixel buffer: %s", failure.description().c_str());
        fnd::setError(error, failure);
        return false;
    }
    return true;
}

bool CVPixelBufferCreateWithURL_MorvVision(gfx::PixelBufferRef* buffer, const std::string& path,
                                           const fnd::Dictionary& options, fnd::Error* error) {
    fnd::Error failure;
    auto root = fnd::readPropertyListFile(fs::path(path) / "contents.plist", &failure);
    if (!root) {
        fnd::setError(error, failure);
        return false;
    }
    if (options.count("outputFormat")) {
        throw fnd::Exception("Not implemented", "1");
    }
    if (!(*root)["isPlanar"].boolValue()) {
        throw fnd::Exception("Not implemented", "1");
    }
    std::size_t width = 0, height = 0;
    const fnd::Value& format = (*root)["format"];
    if (!sizeValue((*root)["width"], width) || !sizeValue((*root)["height"], height) || !format.isInteger() ||
        *format.getInteger() < 0 || *format.getInteger() > std::int64_t(std::numeric_limits<std::uint32_t>::max())) {
        fnd::setError(error, corruptError(path, "The pixel buffer's size or format is not a valid number."));
        return false;
    }
    auto created = gfx::PixelBuffer::create(width, height, gfx::PixelFormatType(*format.getInteger()));
    if (!created) {
        EXLogError("failed to create pixel buffer");
        fnd::setError(error, corruptError(path, "No pixel buffer of the stored size and format can be made."));
        return false;
    }
    *buffer = created;
    const fnd::Value& planes = (*root)["planes"];
    // Anything but an array counts as zero planes. Once the counts agree, i is a valid index both
    // for the stored list and for the new buffer.
    const std::size_t pc = planes.isArray() ? planes.size() : 0;
    MX_RAISE_IF(fnd::kInternalInconsistencyException, pc != created->planeCount(),
                "pc != CVPixelBufferGetPlaneCount(*buf)");

    LockScope lock(*created, 0);
    if (!lock.locked()) {
        EXLogError("failed to lock pixel buffer");
        return false;
    }
    for (std::size_t i = 0; i < pc; ++i) {
        const fnd::Value& plane = planes.at(i);
        std::size_t w = 0, h = 0, bpr = 0;
        if (!sizeValue(plane["width"], w) || !sizeValue(plane["height"], h) || !sizeValue(plane["bpr"], bpr)) {
            fnd::setError(error, corruptError(path, "A plane's size is not a valid number."));
            return false;
        }
        // The new buffer's own plane sizes decide: with h equal to its plane height, the copy loop
        // below stays within the rows it has.
        MX_RAISE_IF(fnd::kInternalInconsistencyException, w != created->widthOfPlane(i),
                    "w != [plane[_Width] integerValue]");
        MX_RAISE_IF(fnd::kInternalInconsistencyException, h != created->heightOfPlane(i),
                    "h != [plane[_Height] integerValue]");
        const fs::path file = fs::path(path) / planeFileName(i);
        MX_RAISE_IF(fnd::kInternalInconsistencyException, !fs::is_regular_file(file),
                    "planeDataFileWrapper == ((void *)0)");
        auto planeData = fnd::readFileData(file, &failure);
        if (!planeData) {
            fnd::setError(error, failure);
            return false;
        }
        MX_RAISE_IF(fnd::kInternalInconsistencyException, planeData->empty(), "planeData.length == 0");
        // Rows are read at the stored row size: a file shorter than that many rows is refused, not overrun.
        if (bpr == 0 || planeData->size() / bpr < h) {
            fnd::setError(error, corruptError(file.string(), "The plane file is shorter than its rows."));
            return false;
        }
        const std::size_t dstBpr = created->bytesPerRowOfPlane(i);
        // The new buffer may pad its rows differently. Stored 704 and new 768 copies 704 bytes and
        // leaves the last 64 of each row as they were; the reverse copies 704 and drops the stored
        // row's last 64.
        const std::size_t rowBytes = std::min(bpr, dstBpr);
        auto* dst = static_cast<std::uint8_t*>(created->baseAddressOfPlane(i));
        for (std::size_t row = 0; row < h; ++row) {
            std::memcpy(dst + row * dstBpr, planeData->data() + row * bpr, rowBytes);
        }
    }
    return true;
}
