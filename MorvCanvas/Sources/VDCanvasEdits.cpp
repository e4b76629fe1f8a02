// Edits of the ink bitmap: undo records and applying them, drawing and erasing outlines, lifting a selection
// with a lasso, baking it back, snapshots and command batches.
#include <cairo.h>
#include <leptonica/allheaders.h>

#include <cmath>
#include <cstring>

#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "Graphics/ImageIO.h"
#include "ImageIO.h"
#include "OperationAdditions.h"
#include "VDCanvas.h"

namespace {

// Page coordinates (origin top left) and bitmap coordinates (origin bottom left) swap with the same formula.
gfx::Rect flipped(const gfx::Rect& rect, double height) {
    return {rect.x(), height - rect.y() - rect.height(), rect.width(), rect.height()};
}

// The rows of a grey image as bytes, top row first; empty when the image has another size.
std::vector<std::uint8_t> greyPixels(const gfx::ImageRef& image, std::size_t width, std::size_t height) {
    if (!image || image->width() != width || image->height() != height) {
        return {};
    }
    std::vector<std::uint8_t> pixels(width * height);
    const bool plainGrey = image->bitsPerPixel() == 8 && image->numberOfColorComponents() == 1;
    std::vector<std::uint8_t> rgba(plainGrey ? 0 : width * 4);
    for (std::size_t y = 0; y < height; ++y) {
        if (plainGrey) {
            std::memcpy(pixels.data() + y * width, image->row(y), width);
        } else {
            image->readRowRGBA(y, rgba.data());
            for (std::size_t x = 0; x < width; ++x) {
                pixels[y * width + x] = rgba[x * 4];
            }
        }
    }
    return pixels;
}

bool isWholeRectInside(const gfx::Rect& rect, const gfx::Rect& page) {
    return !rect.isEmpty() && rect == rect.integral() && rect.minX() >= 0 && rect.minY() >= 0 &&
           rect.maxX() <= page.maxX() && rect.maxY() <= page.maxY();
}

fnd::Error snapshotError(const std::string& reason) {
    return fnd::Error::withDescription(kVDCanvasErrorDomain, kVDCanvasErrorEncodingFailed,
                                       "The page could not be captured: " + reason);
}

} // namespace

// ---- Records ----

VDCanvasModRef VDCanvas::modForRect(const gfx::Rect& rect,
                                    std::function<void(const VDCanvasModRef&)> compressionCompletionHandler) {
    VDCanvasModRef record = uncompressedModForRect(rect);
    compressMod(record, std::move(compressionCompletionHandler));
    return record;
}

VDCanvasModRef VDCanvas::uncompressedModForRect(const gfx::Rect& rect) const {
    const gfx::Rect r = rect.integral().intersection(bounds());
    const auto w = r.isEmpty() ? 0 : std::size_t(r.width()), h = r.isEmpty() ? 0 : std::size_t(r.height());
    std::vector<std::uint8_t> pixels(w * h);
    if (w > 0 && h > 0) {
        // Only the record's own rows are copied: rows top first from height - (y + h).
        const auto x0 = std::size_t(r.x()), top = std::size_t(double(height_) - r.maxY());
        for (std::size_t row = 0; row < h; ++row) {
            std::memcpy(pixels.data() + row * w, bitmapData_.data() + (top + row) * width_ + x0, w);
        }
    }
    return VDCanvasMod::create(w > 0 && h > 0 ? gfx::makeGrayImage(w, h, pixels) : nullptr, r);
}

void VDCanvas::compressMod(const VDCanvasModRef& record,
                           std::function<void(const VDCanvasModRef&)> compressionCompletionHandler) {
    EXLogVerbose("compressing delta image…");
    std::weak_ptr<VDCanvasMod> weak = record;
    record->compressImageWithCompletionHandler([weak, handler = std::move(compressionCompletionHandler)] {
        EXLogVerbose("…compressed.");
        if (auto strong = weak.lock(); strong && handler) {
            handler(strong);
        }
    });
}

void VDCanvas::registerUndoMod(const VDCanvasModRef& mod) {
    std::weak_ptr<VDCanvas> weak = weak_from_this();
    undoManager_->registerUndoWithTarget(this, [weak, mod] {
        if (auto canvas = weak.lock()) {
            canvas->_applyUndoMod(mod);
        }
    });
}

bool VDCanvas::applyModOp(const VDCanvasModRef& mod, bool registration, bool undoing, VDCanvasModRef* reverse) {
    const gfx::Rect rect = mod ? mod->rect() : gfx::Rect::null();
    if (!mod || !isWholeRectInside(rect, bounds())) {
        EXLogError("Undo record ignored: its rectangle is not a whole-pixel rectangle on the page");
        return false;
    }
    const auto w = std::size_t(rect.width()), h = std::size_t(rect.height());
    const std::vector<std::uint8_t> pixels = greyPixels(mod->image(), w, h);
    if (pixels.empty()) {
        EXLogError("Undo record ignored: its pixels do not decode to a %zu x %zu image", w, h);
        return false;
    }
    if (registration) {
        *reverse = modForRect(rect);
    }
    const auto x0 = std::size_t(rect.x()), top = std::size_t(double(height_) - rect.maxY());
    for (std::size_t row = 0; row < h; ++row) {
        std::memcpy(bitmapData_.data() + (top + row) * width_ + x0, pixels.data() + row * w, w);
    }
    updateDerivedImagesInRect(_retinaUpdateBoundsForBounds(rect));
    changeCounter_ += undoing ? -1 : 1;
    return true;
}

void VDCanvas::applyMod(const VDCanvasModRef& mod, Completion completionHandler) {
    const bool undoing = undoManager_->isUndoing();
    const bool undoOrRedo = undoing || undoManager_->isRedoing();
    const bool registration = undoManager_->isUndoRegistrationEnabled();
    auto reverse = std::make_shared<VDCanvasModRef>();
    std::weak_ptr<VDCanvas> weak = weak_from_this();
    auto operation = [self = this, weak, mod, undoing, undoOrRedo, registration, reverse, completionHandler] {
        // The destructor waits for queued operations, so the canvas outlives this one once it has started; one
        // that starts after the last owner let go does nothing. Holding a strong reference here instead could make
        // this queue's thread run the destructor, which would wait for this very operation.
        if (weak.expired()) {
            return;
        }
        VDCanvas* canvas = self;
        canvas->applyModOp(mod, registration, undoing, reverse.get());
        fnd::DispatchQueue::main()->async([weak, reverse, registration, undoOrRedo, completionHandler] {
            if (auto strong = weak.lock(); strong && registration && !undoOrRedo && *reverse) {
                strong->registerUndoMod(*reverse);
            }
            if (completionHandler) {
                completionHandler();
            }
        });
    };
    if (!undoOrRedo) {
        ex_addOperationWithBlock(*canvasQueue_, std::move(operation), false);
        return;
    }
    waitUntilAllCanvasOperationsAreFinished();
    ex_addOperationWithBlock(*canvasQueue_, std::move(operation), true);
    if (registration && *reverse) {
        registerUndoMod(*reverse);
    }
}

// ---- Drawing and erasing ----

gfx::Rect VDCanvas::_boundsForPath(const gfx::Path& path) const {
    const gfx::Rect box = path.boundingBox();
    if (box.isNull()) {
        return gfx::Rect::null();
    }
    const double grow = path.lineWidth() / 2;
    return flipped(box, double(height_)).insetBy(-grow, -grow).integral().intersection(bounds());
}

gfx::Rect VDCanvas::_retinaUpdateBoundsForBounds(const gfx::Rect& rect) const {
    if (rect.isNull()) {
        return rect;
    }
    return rect.insetBy(-stopDistance_, -stopDistance_).integral().intersection(bounds());
}

void VDCanvas::updateDerivedImagesInRect(const gfx::Rect& rect) {
    if (rect.isEmpty()) {
        return;
    }
    updateRetinaImageInRect(rect);
    updateMasksInRect(rect);
    if (context_) {
        updateRetinaTexture(rect);
    }
    ++derivedImageUpdates_;
    std::lock_guard lock(derivedRectMutex_);
    lastDerivedImageUpdateRect_ = rect;
}

gfx::Rect VDCanvas::lastDerivedImageUpdateRect() const {
    std::lock_guard lock(derivedRectMutex_);
    return lastDerivedImageUpdateRect_;
}

void VDCanvas::_drawOp(const gfx::Path& path, std::uint8_t grey) {
    const gfx::Rect touched = _boundsForPath(path);
    if (touched.isEmpty() || bitmapData_.empty()) {
        return;
    }
    // The coverage of the touched rectangle only, in page coordinates (rows top first, as the bitmap's memory).
    const gfx::Rect area = flipped(touched, double(height_));
    const int w = int(area.width()), h = int(area.height());
    const auto x0 = std::size_t(area.x()), y0 = std::size_t(area.y());
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    cairo_t* cr = cairo_create(surface);
    cairo_translate(cr, -area.x(), -area.y());
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    gfx::appendPathToCairo(cr, path);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const unsigned char* coverage = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int row = 0; row < h; ++row) {
        const unsigned char* a = coverage + std::ptrdiff_t(row) * stride;
        std::uint8_t* v = bitmapData_.data() + (y0 + std::size_t(row)) * width_ + x0;
        for (int x = 0; x < w; ++x) {
            if (a[x] == 0) {
                continue;
            }
            // v + (c - v) a, rounded half away from zero.
            const int d = (int(grey) - int(v[x])) * int(a[x]);
            v[x] = std::uint8_t(int(v[x]) + (d >= 0 ? (d + 127) / 255 : -((-d + 127) / 255)));
        }
    }
    cairo_surface_destroy(surface);
}

VDCanvasModRef VDCanvas::_drawWithPath(const gfx::Path& path, std::uint8_t grey, bool generateMod) {
    const gfx::Rect touched = _boundsForPath(path);
    // The record covers all the change recomputes: the wipe of the masks whitens faint grey up to a few pixels
    // past the touched rectangle, and undo must give those pixels back too.
    const gfx::Rect recomputed = _retinaUpdateBoundsForBounds(touched);
    VDCanvasModRef record;
    if (generateMod && !recomputed.isEmpty()) {
        record = uncompressedModForRect(recomputed);
    }
    _drawOp(path, grey);
    updateDerivedImagesInRect(recomputed);
    ++changeCounter_;
    // The record's compression starts once the page shows the change: on a single core it would otherwise take
    // turns with the edit that the finger lifting waits for.
    if (record) {
        compressMod(record);
    }
    return record;
}

void VDCanvas::queueFillEdit(const std::optional<gfx::Path>& path, std::uint8_t grey, Completion completionHandler) {
    if (!path) {
        return;
    }
    const bool registration = undoManager_->isUndoRegistrationEnabled();
    std::weak_ptr<VDCanvas> weak = weak_from_this();
    ex_addOperationWithBlock(
        *canvasQueue_,
        [self = this, weak, path = *path, grey, registration, completionHandler] {
            if (weak.expired()) {
                return;
            }
            auto record = self->_drawWithPath(path, grey, registration);
            finishEditOnMain(weak, record, completionHandler);
        },
        false);
}

void VDCanvas::drawWithPath(const std::optional<gfx::Path>& path, Completion completionHandler) {
    queueFillEdit(path, 0, std::move(completionHandler));
}

void VDCanvas::eraseContentsWithPath(const std::optional<gfx::Path>& path, Completion completionHandler) {
    queueFillEdit(path, 255, std::move(completionHandler));
}

// ---- Lifting a selection ----

void VDCanvas::clearExtractedForeground() {
    setForegroundExtractionRect(gfx::Rect());
    selectionMaskPix_.reset();
    if (context_) {
        updateSelectionMaskTexture();
    }
}

bool VDCanvas::hasForegroundTransform() const {
    return foregroundScale_ != 1.0 || foregroundRotation_ != 0.0 || foregroundTranslation_.x != 0 ||
           foregroundTranslation_.y != 0;
}

void VDCanvas::resetForegroundAttributes() {
    foregroundScale_ = 1.0;
    foregroundRotation_ = 0;
    foregroundTranslation_ = {};
    foregroundThickness_.set(0);
}

void VDCanvas::extractForegroundWithPath(const gfx::Path& path, bool closed) {
    // The mask and bitmaps read here are what queued edits write.
    waitUntilAllCanvasOperationsAreFinished();
    setForegroundExtractionRect(gfx::Rect());
    selectionMaskPix_.reset();
    if (!binaryMaskPix_ || pathData_.empty()) {
        if (context_) {
            updateSelectionMaskTexture();
        }
        return;
    }

    // The lasso at a quarter of the resolution: white paper, the path filled and stroked (or only stroked) black.
    const int qw = int(width_ / 4), qh = int(height_ / 4);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, qw, qh);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, 0.25, 0.25);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, path.lineWidth());
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    gfx::appendPathToCairo(cr, path);
    if (closed) {
        cairo_fill_preserve(cr);
    }
    cairo_stroke(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const unsigned char* coverage = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < qh; ++y) {
        for (int x = 0; x < qw; ++x) {
            pathData_[std::size_t(y) * std::size_t(qw) + std::size_t(x)] =
                std::uint8_t(255 - coverage[std::ptrdiff_t(y) * stride + x]);
        }
    }
    cairo_surface_destroy(surface);

    // The seed: where the path was drawn, scaled up to the ink mask and padded to its size.
    Pix* mask = binaryMaskPix_->pix();
    auto quarter = pathAdapter_->getPixImage();
    Pix* small = pixThresholdToBinary(quarter->pix(), 128);
    Pix* scaled =
        small ? pixScaleBinary(small, float(pixGetWidth(mask)) / float(qw), float(pixGetHeight(mask)) / float(qh))
              : nullptr;
    pixDestroy(&small);
    Pix* seed = pixCreateTemplate(mask);
    if (scaled && seed) {
        pixRasterop(seed, 0, 0, pixGetWidth(scaled), pixGetHeight(scaled), PIX_SRC, scaled, 0, 0);
    }
    pixDestroy(&scaled);
    Pix* fill = seed ? vd::cappedSeedFill(nullptr, seed, mask, 8, 80) : nullptr;
    pixDestroy(&seed);
    if (fill) {
        // The fill starts from the seed itself: what of the lasso lies on blank paper is no selection.
        pixAnd(fill, fill, mask);
    }

    // The box: whole 32-pixel words across, set rows down (page coordinates).
    int firstWord = -1, lastWord = -1, firstRow = -1, lastRow = -1;
    if (fill) {
        const int wpl = pixGetWpl(fill), h = pixGetHeight(fill);
        const l_uint32* data = pixGetData(fill);
        for (int y = 0; y < h; ++y) {
            for (int word = 0; word < wpl; ++word) {
                if (data[std::ptrdiff_t(y) * wpl + word] != 0) {
                    firstWord = firstWord < 0 ? word : std::min(firstWord, word);
                    lastWord = std::max(lastWord, word);
                    firstRow = firstRow < 0 ? y : firstRow;
                    lastRow = y;
                }
            }
        }
    }
    gfx::Rect box;
    if (firstWord >= 0) {
        box = gfx::Rect(32.0 * firstWord, firstRow, 32.0 * (lastWord - firstWord + 1), lastRow - firstRow + 1);
        EXLogVerbose("bounds: (x=%f, y=%f) (w=%f x h=%f)", box.x(), box.y(), box.width(), box.height());
        box = box.intersection(bounds());
    }
    if (firstWord < 0 || box.isEmpty()) {
        pixDestroy(&fill);
        if (context_) {
            updateSelectionMaskTexture();
        }
        return;
    }

    Pix* selection8 = pixConvert1To8(nullptr, fill, 0, 255);
    pixEndianByteSwap(selection8);
    selectionMaskPix_ = MXPixImage::pixImageWithPIX(selection8);
    const gfx::Rect grown = box.insetBy(-stopDistance_, -stopDistance_).intersection(bounds());
    setForegroundExtractionRect(flipped(grown, double(height_)));
    resetForegroundAttributes();

    if (usesForegroundBaking_ && foregroundBitmapData_.size() == bitmapData_.size()) {
        // The ink of the selection over the grey that marks "no foreground" (191).
        const int wpl = pixGetWpl(fill);
        const l_uint32* data = pixGetData(fill);
        const auto w = std::min<std::uint64_t>(width_, std::uint64_t(pixGetWidth(fill)));
        for (std::uint64_t y = 0; y < height_; ++y) {
            const l_uint32* line = y < std::uint64_t(pixGetHeight(fill)) ? data + y * std::uint64_t(wpl) : nullptr;
            std::uint8_t* out = foregroundBitmapData_.data() + y * width_;
            const std::uint8_t* in = bitmapData_.data() + y * width_;
            for (std::uint64_t x = 0; x < width_; ++x) {
                out[x] = line && x < w && GET_DATA_BIT(line, x) ? in[x] : 191;
            }
        }
        const gfx::Rect extraction = foregroundExtractionRect();
        updateForegroundRetinaImageInRect(extraction);
        if (context_) {
            updateForegroundRetinaTexture(extraction);
        }
    }
    pixDestroy(&fill);
    if (context_) {
        updateSelectionMaskTexture();
    }
}

// ---- Baking ----

VDCanvasModRef VDCanvas::_bakeWithOptions(const std::optional<fnd::Dictionary>& options, bool generateMod) {
    bool exclude = false;
    if (options) {
        auto it = options->find("excludeForground");
        exclude = it != options->end() && it->second.boolValue();
    }
    if (!exclude && !hasForegroundTransform() && foregroundThickness_.get() == 0) {
        clearExtractedForeground();
        EXLogVerbose("Cleared foreground [PERF]");
        return nullptr;
    }
    EXLogVerbose("Baking [PERF]");
    const float grow = std::fabs(foregroundThickness_.get() * float(stopDistance_));
    const gfx::Rect extraction = foregroundExtractionRect();
    const gfx::Rect target = foregroundTransform()
                                 .apply(extraction)
                                 .insetBy(-grow, -grow)
                                 .unionWith(extraction)
                                 .integral()
                                 .intersection(bounds());
    if (target.isEmpty()) {
        EXLogVerbose("No foreground to bake, skipping…");
        return nullptr;
    }
    VDCanvasModRef record;
    if (generateMod) {
        // As for drawing, the record covers the rectangle whose distance map (and wipe) the bake recomputes.
        record = modForRect(_retinaUpdateBoundsForBounds(target));
    }
    auto bakingTemplate = templateForBakingWithOptions(options);
    EXLogVerbose("Drawing tiled bitmap [PERF]");
    drawTiledIntoBitmapContext(bitmapData_.data(), width_, height_, width_, *bakingTemplate, 1.0, target);
    EXLogVerbose("Drawn tiled bitmap [PERF]");
    updateDerivedImagesInRect(_retinaUpdateBoundsForBounds(target));
    EXLogVerbose("Updated retina image [PERF]");
    ++changeCounter_;
    clearExtractedForeground();
    EXLogVerbose("Cleared foreground [PERF]");
    return record;
}

void VDCanvas::bakeWithOptions(const std::optional<fnd::Dictionary>& options) {
    const bool registration = undoManager_->isUndoRegistrationEnabled();
    VDCanvasModRef record;
    std::exception_ptr failure;
    ex_addOperationWithBlock(
        *canvasQueue_,
        [&] {
            try {
                record = _bakeWithOptions(options, registration);
            } catch (...) {
                failure = std::current_exception();
            }
        },
        true);
    resetForegroundAttributes();
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (registration && record) {
        registerUndoMod(record);
    }
}

// ---- Snapshots ----

void VDCanvas::_snapshotOpWithFrame(const gfx::Rect& frame, SnapshotHandler completionHandler) {
    if (frame.isEmpty() || bitmapData_.empty()) {
        auto error = snapshotError("the page is empty");
        EXLogError("%s", error.localizedDescription().c_str());
        fnd::DispatchQueue::global(fnd::DispatchQueue::Priority::Background)->async([completionHandler, error] {
            if (completionHandler) {
                completionHandler(std::nullopt, error);
            }
        });
        return;
    }
    // Compression holds its record weakly; this step keeps it until its PNG is ready.
    auto kept = std::make_shared<VDCanvasModRef>();
    *kept = modForRect(frame, [kept, frame, completionHandler](const VDCanvasModRef& record) {
        kept->reset();
        auto data = record->compressedImageData();
        if (!data) {
            auto error = snapshotError("its PNG could not be made");
            EXLogError("%s", error.localizedDescription().c_str());
            if (completionHandler) {
                completionHandler(std::nullopt, error);
            }
            return;
        }
        if (completionHandler) {
            completionHandler(VDSnapshot(*data, frame), std::nullopt);
        }
    });
}

void VDCanvas::createSnapshot(const fnd::Dictionary& /*options*/, SnapshotHandler completionHandler) {
    const gfx::Rect frame = bounds();
    std::weak_ptr<VDCanvas> weak = weak_from_this();
    ex_addOperationWithBlock(
        *canvasQueue_,
        [self = this, weak, frame, completionHandler] {
            if (weak.expired()) {
                return;
            }
            VDCanvas* canvas = self;
            canvas->_snapshotOpWithFrame(frame, [completionHandler](const std::optional<VDSnapshot>& snapshot,
                                                                    const std::optional<fnd::Error>& error) {
                fnd::DispatchQueue::main()->async([completionHandler, snapshot, error] {
                    if (completionHandler) {
                        completionHandler(snapshot, error);
                    }
                });
            });
        },
        false);
}

bool VDCanvas::_loadSnapshotOp(const VDSnapshot& snapshot) {
    const gfx::Rect frame = snapshot.frame();
    if (!isWholeRectInside(frame, bounds())) {
        EXLogError("Snapshot not loaded: its frame is not a whole-pixel rectangle on the page");
        return false;
    }
    const auto w = std::size_t(frame.width()), h = std::size_t(frame.height());
    const std::vector<std::uint8_t> pixels = greyPixels(snapshot.image(), w, h);
    if (pixels.empty()) {
        EXLogError("Snapshot not loaded: its data is no %zu x %zu image", w, h);
        return false;
    }
    const auto x0 = std::size_t(frame.x()), top = std::size_t(double(height_) - frame.maxY());
    for (std::size_t row = 0; row < h; ++row) {
        std::memcpy(bitmapData_.data() + (top + row) * width_ + x0, pixels.data() + row * w, w);
    }
    return true;
}

void VDCanvas::finishEditOnMain(std::weak_ptr<VDCanvas> weak, VDCanvasModRef record, Completion completionHandler) {
    fnd::DispatchQueue::main()->async(
        [weak = std::move(weak), record = std::move(record), completionHandler = std::move(completionHandler)] {
            if (auto strong = weak.lock(); strong && record) {
                strong->registerUndoMod(record);
            }
            if (completionHandler) {
                completionHandler();
            }
        });
}

void VDCanvas::loadSnapshot(const std::optional<VDSnapshot>& snapshot, Completion completionHandler) {
    if (!snapshot || snapshot->imageData().empty()) {
        throw fnd::Exception(fnd::kInvalidArgumentException,
                             "snapshot == ((void *)0) || snapshot.imageData == ((void *)0)");
    }
    const bool registration = undoManager_->isUndoRegistrationEnabled();
    std::weak_ptr<VDCanvas> weak = weak_from_this();
    ex_addOperationWithBlock(
        *canvasQueue_,
        [self = this, weak, snapshot = *snapshot, registration, completionHandler] {
            if (weak.expired()) {
                return;
            }
            VDCanvas* canvas = self;
            const gfx::Rect recomputed = canvas->_retinaUpdateBoundsForBounds(snapshot.frame());
            VDCanvasModRef record;
            if (registration && !recomputed.isEmpty()) {
                record = canvas->modForRect(recomputed);
            }
            if (canvas->_loadSnapshotOp(snapshot)) {
                canvas->updateDerivedImagesInRect(recomputed);
                ++canvas->changeCounter_;
            } else {
                record = nullptr;
            }
            finishEditOnMain(weak, record, completionHandler);
        },
        false);
}

// ---- Commands ----

void VDCanvas::executeCommands(const std::vector<VDCanvasCommand>& commands, const fnd::Dictionary& /*options*/,
                               Completion completionHandler) {
    const gfx::Rect page = bounds();
    // Everything that could stop the batch halfway is refused here, before any command runs.
    for (const auto& command : commands) {
        switch (command.type()) {
        case MXCanvasCommandTypeClear:
            throw fnd::Exception("Not implemented", "Not implemented");
        case MXCanvasCommandTypeRestore:
            if (!command.imageData()) {
                throw fnd::Exception(fnd::kInvalidArgumentException, "data == ((void *)0)");
            }
            VDSnapshot::snapshotWithImageData(*command.imageData(), page);
            break;
        case MXCanvasCommandTypeErase:
        case MXCanvasCommandTypeDraw:
            if (!command.path()) {
                throw fnd::Exception(fnd::kInvalidArgumentException, "path == ((void *)0)");
            }
            break;
        default:
            break;
        }
    }
    std::weak_ptr<VDCanvas> weak = weak_from_this();
    ex_addOperationWithBlock(
        *canvasQueue_,
        [self = this, weak, commands, page, completionHandler] {
            if (weak.expired()) {
                return;
            }
            VDCanvas* canvas = self;
            gfx::Rect dirty = gfx::Rect::null();
            for (const auto& command : commands) {
                switch (command.type()) {
                case MXCanvasCommandTypeCapture: {
                    auto block = command.captureCompletionBlock();
                    canvas->_snapshotOpWithFrame(
                        page, [block](const std::optional<VDSnapshot>& snapshot, const std::optional<fnd::Error>&) {
                            if (block) {
                                block(snapshot ? std::optional<fnd::Data>(snapshot->imageData()) : std::nullopt);
                            }
                        });
                    break;
                }
                case MXCanvasCommandTypeRestore:
                    if (canvas->_loadSnapshotOp(VDSnapshot(*command.imageData(), page))) {
                        dirty = page;
                    }
                    break;
                case MXCanvasCommandTypeErase:
                case MXCanvasCommandTypeDraw:
                    dirty = dirty.unionWith(canvas->_boundsForPath(*command.path()));
                    canvas->_drawOp(*command.path(), command.type() == MXCanvasCommandTypeErase ? 255 : 0);
                    break;
                default:
                    break;
                }
            }
            if (!dirty.isNull() && !dirty.isEmpty()) {
                canvas->updateDerivedImagesInRect(canvas->_retinaUpdateBoundsForBounds(dirty));
            }
            fnd::DispatchQueue::main()->async([completionHandler] {
                if (completionHandler) {
                    completionHandler();
                }
            });
        },
        false);
}
