// VDCanvas: the engine behind one note's page. It keeps the page as an 8-bit grey ink bitmap (0 black ink,
// 255 white paper, rows top first, width a multiple of 4), the distance map of that ink (the retina image), the
// 1-bit ink mask, the bitmaps of a lifted selection, an undo manager, and an OpenGL ES 2 context in which the
// page is rendered through draw components. A canvas is prepared once from a picture or as an empty page,
// edited, and saved as a PNG ink bitmap with a JPEG thumbnail.
//
// Ownership: std::shared_ptr (create()); the canvas owns its bitmaps, adapters, masks, queues, GL context,
// allocator, image-kernel context and undo manager. The texture and render-target fields refer to objects
// the allocator owns. The context is made in the canvases' share group (VDCanvasSharedGL): the draw components'
// programs are the group's, and the distance-map textures go back to the group for the next canvas when the
// canvas's GL side is cleaned up.
// Threads: preparation runs off the main queue before any edit; bitmap edits run on canvasQueue(); every GL
// call runs on contextQueue() through performOperationInContext. The preparation flags are atomic and may be
// read and set from any thread; the texture tables are locked.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Foundation/Error.h"
#include "Foundation/Observable.h"
#include "Foundation/OperationQueue.h"
#include "Foundation/UndoManager.h"
#include "Foundation/Value.h"
#include "GLAllocator.h"
#include "GLES/Context.h"
#include "GLFramebuffer.h"
#include "GLRenderbuffer.h"
#include "GLTexture.h"
#include "Graphics/Bitmap.h"
#include "Graphics/Context.h"
#include "Graphics/Geometry.h"
#include "IPOpenGLContext.h"
#include "ImageFilters/Image.h"
#include "MXImageAdapter.h"
#include "MXPixImage.h"
#include "VDCanvasCommand.h"
#include "VDCanvasMod.h"
#include "VDCanvasRendering.h"
#include "VDSnapshot.h"
#include "VDTemplate.h"

struct VDDrawComponent;
struct Pix;

// Error domain and codes of preparation and saving failures (cancellation is no error).
inline constexpr const char* kVDCanvasErrorDomain = "VDCanvasErrorDomain";
inline constexpr std::int64_t kVDCanvasErrorImageTooLarge = 1;    // input wider or taller than the limit
inline constexpr std::int64_t kVDCanvasErrorRenderFailed = 2;     // the source could not be drawn into the page
inline constexpr std::int64_t kVDCanvasErrorAllocationFailed = 3; // a bitmap or context could not be made
inline constexpr std::int64_t kVDCanvasErrorEncodingFailed = 4;   // PNG or JPEG encoding failed
inline constexpr std::int64_t kVDCanvasErrorInvalidRequest = 5;   // the asynchronous preparation was misused

// Inputs longer than this on either side are refused before anything is allocated for them.
inline constexpr double kVDCanvasMaximumInputSide = 16384.0;

class VDCanvas : public std::enable_shared_from_this<VDCanvas> {
public:
    using DrawComponentMap = std::map<std::string, std::shared_ptr<VDDrawComponent>>;
    using PreparationHandler = std::function<void(bool finished, const std::optional<fnd::Error>& error)>;
    using SaveHandler =
        std::function<void(const std::optional<fnd::Data>& imageData, const std::optional<fnd::Data>& thumbnailData,
                           const std::optional<fnd::Error>& error)>;

    // Options: "disableUndoRegistration" (bool) disables undo registration of the new undo manager.
    static std::shared_ptr<VDCanvas> create(const fnd::Dictionary& options = {});
    explicit VDCanvas(const fnd::Dictionary& options);
    ~VDCanvas();
    VDCanvas(const VDCanvas&) = delete;
    VDCanvas& operator=(const VDCanvas&) = delete;

    // The most recently created canvas while it lives (debugging aid).
    static std::shared_ptr<VDCanvas> _debug_lastCanvas();

    // ---- Page ----
    std::uint64_t width() const { return width_; }
    std::uint64_t height() const { return height_; }
    gfx::Size size() const { return {double(width_), double(height_)}; }
    gfx::Rect bounds() const { return {0, 0, double(width_), double(height_)}; }
    bool isLandscape() const { return width_ > height_; }
    // The aspect-fit scale of the page into a container.
    double renderingScaleForContainerSize(gfx::Size container) const;

    // The ink bitmap (width x height bytes, top row first) and adapters over it.
    fnd::Data& bitmapData() { return bitmapData_; }
    const fnd::Data& bitmapData() const { return bitmapData_; }
    const MXImageAdapter::Ref& bitmapDataAdapter() const { return bitmapDataAdapter_; }
    fnd::Data& foregroundBitmapData() { return foregroundBitmapData_; }
    // The selection-path bitmap at a quarter of the page size in each direction, and the transform that maps
    // page coordinates (origin top left) onto it.
    fnd::Data& pathData() { return pathData_; }
    const MXImageAdapter::Ref& pathAdapter() const { return pathAdapter_; }
    const gfx::AffineTransform& pathTransform() const { return pathTransform_; }
    // A device grey image of the ink bitmap as it is now (a copy).
    gfx::ImageRef createBitmapImage() const;

    // ---- Distance maps and masks ----
    double stopDistance() const { return stopDistance_; }
    void setStopDistance(double stopDistance) { stopDistance_ = stopDistance; }
    const fnd::Data& retinaData() const { return retinaData_; }
    const MXImageAdapter::Ref& retinaAdapter() const { return retinaAdapter_; }
    const MXImageAdapter::Ref& foregroundRetinaAdapter() const { return foregroundRetinaAdapter_; }
    const std::shared_ptr<MXPixImage>& binaryMaskPix() const { return binaryMaskPix_; }
    const std::shared_ptr<MXPixImage>& selectionMaskPix() const { return selectionMaskPix_; }
    void setSelectionMaskPix(std::shared_ptr<MXPixImage> pix) { selectionMaskPix_ = std::move(pix); }

    // Rectangles in bitmap coordinates, origin at the bottom left.
    void updateRetinaImageInRect(const gfx::Rect& rect);
    void updateForegroundRetinaImageInRect(const gfx::Rect& rect);
    void updateRetinaDmapInRect(const gfx::Rect& rect, const MXImageAdapter& source, MXImageAdapter& destination);
    // Recomputes the ink mask from the whole distance map, then whitens the bitmap outside it.
    void updateMasks();
    // The same after a change of the distance map inside the rectangle only: the mask and the wipe of the
    // rectangle grown by 2, with the result of the whole-page form.
    void updateMasksInRect(const gfx::Rect& rect);
    void whitenUnmaskedPixels();

    // ---- Lifted selection ----
    bool usesForegroundBaking() const { return usesForegroundBaking_; }
    void setUsesForegroundBaking(bool uses) { usesForegroundBaking_ = uses; }
    bool hasExtractedForeground() const { return selectionMaskPix_ != nullptr; }
    float foregroundThickness() const { return foregroundThickness_.get(); }
    void setForegroundThickness(float thickness) { foregroundThickness_.set(thickness); }
    // The thickness as an observable property (an on-screen view redraws when it changes): observers hear of every
    // setting, the reset to 0 of resetForegroundAttributes included, on the setting thread.
    fnd::Observable<float>& foregroundThicknessProperty() { return foregroundThickness_; }
    double foregroundRotation() const { return foregroundRotation_; }
    void setForegroundRotation(double rotation) { foregroundRotation_ = rotation; }
    double foregroundScale() const { return foregroundScale_; }
    void setForegroundScale(double scale) { foregroundScale_ = scale; }
    gfx::Point foregroundTranslation() const { return foregroundTranslation_; }
    void setForegroundTranslation(gfx::Point translation) { foregroundTranslation_ = translation; }
    gfx::Rect foregroundExtractionRect() const;
    void setForegroundExtractionRect(const gfx::Rect& rect);
    // Scales by foregroundScale and rotates by foregroundRotation about the centre of the extraction rectangle,
    // then moves by foregroundTranslation.
    gfx::AffineTransform foregroundTransform() const;

    // ---- Undo and edits ----
    const fnd::UndoManagerRef& undoManager() const { return undoManager_; }
    std::int64_t changeCounter() const { return changeCounter_.load(); }
    const fnd::OperationQueuePtr& canvasQueue() const { return canvasQueue_; }
    // Blocks until canvasQueue has no operation left.
    void waitUntilAllCanvasOperationsAreFinished();

    // ---- Edits and undo records (VDCanvasEdits.cpp) ----
    // Page paths are in page coordinates (origin at the top left, y down); rectangles in bitmap coordinates.
    // Every edit runs as one operation of canvasQueue; undo actions are registered and completion handlers called
    // on the main queue.
    using Completion = std::function<void()>;
    // A record of the pixels of the rectangle as they are now; compression starts at once, and the handler, when
    // given, gets the record on the background-priority global queue when its PNG is ready. Runs on the caller's
    // thread (an operation of canvasQueue).
    VDCanvasModRef modForRect(const gfx::Rect& rect,
                              std::function<void(const VDCanvasModRef&)> compressionCompletionHandler = {});
    // The same record without starting its compression, and the compression of a record made so.
    VDCanvasModRef uncompressedModForRect(const gfx::Rect& rect) const;
    static void compressMod(const VDCanvasModRef& record,
                            std::function<void(const VDCanvasModRef&)> compressionCompletionHandler = {});
    // Draws the record's pixels back as an undoable change. Within an undo or redo it waits for canvasQueue,
    // applies the record and registers the reverse record before returning. A record whose pixels do not decode,
    // do not have its rectangle's size or whose rectangle is off the page changes nothing: an error is logged and
    // the completion still runs.
    void applyMod(const VDCanvasModRef& mod, Completion completionHandler);
    void _applyUndoMod(const VDCanvasModRef& mod) { applyMod(mod, nullptr); }
    // Fill a closed outline with black ink or with white paper; nullopt is ignored (no handler call).
    void drawWithPath(const std::optional<gfx::Path>& path, Completion completionHandler);
    void eraseContentsWithPath(const std::optional<gfx::Path>& path, Completion completionHandler);
    // The steps of drawing inside an operation of canvasQueue: the record (when asked for) of the rectangle whose
    // distance map the change recomputes, the fill, the distance map, masks and texture, the counter.
    VDCanvasModRef _drawWithPath(const gfx::Path& path, std::uint8_t grey, bool generateMod);
    // Blends the path's anti-aliased non-zero coverage into the ink bytes as v + (grey - v) x coverage.
    void _drawOp(const gfx::Path& path, std::uint8_t grey);
    // The bitmap rectangle a path touches: its bounds grown by half its line width, integral, limited to the page.
    gfx::Rect _boundsForPath(const gfx::Path& path) const;
    // The rectangle grown by stopDistance, integral and limited to the page.
    gfx::Rect _retinaUpdateBoundsForBounds(const gfx::Rect& bounds) const;
    // The distance map, the masks (with the wipe) and the distance-map texture of the rectangle.
    void updateDerivedImagesInRect(const gfx::Rect& rect);
    // How often updateDerivedImagesInRect ran and its last rectangle (for checks of batching).
    std::uint64_t derivedImageUpdateCount() const { return derivedImageUpdates_.load(); }
    gfx::Rect lastDerivedImageUpdateRect() const;

    // ---- Lifting and baking the selection ----
    // Lifts the ink connected to the lasso's area (closed) or to its stroked line (open) into the foreground; the
    // line is stroked with the path's line width, round caps and joins. Waits for canvasQueue first.
    void extractForegroundWithPath(const gfx::Path& path, bool closed);
    void clearExtractedForeground();
    bool hasForegroundTransform() const;
    void resetForegroundAttributes();
    // Writes the lifted selection at its moved place back into the bitmap as one undoable edit and drops it;
    // option "excludeForground" bakes without the selection (deletes it). Blocks until the bitmap has changed.
    void bakeWithOptions(const std::optional<fnd::Dictionary>& options);
    void bakeForegroundIntoBackground() { bakeWithOptions(std::nullopt); }
    void bakeErasedForegroundIntoBackground() { bakeWithOptions(fnd::Dictionary{{"excludeForground", true}}); }
    VDCanvasModRef _bakeWithOptions(const std::optional<fnd::Dictionary>& options, bool generateMod);

    // ---- Snapshots and commands ----
    using SnapshotHandler =
        std::function<void(const std::optional<VDSnapshot>& snapshot, const std::optional<fnd::Error>& error)>;
    // A snapshot of the whole page after the queued edits, handed to the main queue; an error in its place when
    // the page could not be encoded (an unprepared canvas, a failed PNG encoding).
    void createSnapshot(const fnd::Dictionary& options, SnapshotHandler completionHandler);
    // The same step for a frame, inside an operation of canvasQueue; the handler runs on the background-priority
    // global queue.
    void _snapshotOpWithFrame(const gfx::Rect& frame, SnapshotHandler completionHandler);
    // Draws the snapshot back at its frame as an undoable edit. Raises (invalid argument) "snapshot == ((void *)0)
    // || snapshot.imageData == ((void *)0)" without one.
    void loadSnapshot(const std::optional<VDSnapshot>& snapshot, Completion completionHandler);
    // Draws the pixels of the snapshot into the bitmap; false (nothing drawn) when they do not decode or do not
    // fit the page.
    bool _loadSnapshotOp(const VDSnapshot& snapshot);
    // Runs the batch in one operation of canvasQueue, without undo or counting, and updates the derived images
    // once for the union of what changed; the handler runs on the main queue. The whole batch is checked first,
    // on the calling thread: a "clear" raises "Not implemented", a "restore" whose data is no PNG of the page
    // size raises "props == ((void *)0)" or "!__CGSizeEqualToSize(size, frame.size)", a draw or erase without a
    // path "path == ((void *)0)"; nothing is queued then.
    void executeCommands(const std::vector<VDCanvasCommand>& commands, const fnd::Dictionary& options,
                         Completion completionHandler);

    // ---- Preparation ----
    // Options: "makeEmpty" (bool), "preprocessImage" (bool), "size" (ex_valueWithCGSize; required without an
    // image). Answers true when the canvas is ready; false without an error when it was cancelled; false with
    // an error when preparation itself failed. Misuse raises (see the implementation for the texts).
    [[nodiscard]] bool prepareWithInputImage(const gfx::ImageRef& image, const fnd::Dictionary& options,
                                             fnd::Error* error = nullptr);
    // The same on the default-priority global queue; the handler runs on the main queue.
    void prepareWithInputImage(const gfx::ImageRef& image, const fnd::Dictionary& options,
                               PreparationHandler completionHandler);
    // Any thread: a running preparation stops at its next checkpoint.
    void cancelPendingPreparation() { cancelPreparationRequested_.store(true); }
    bool cancelPreparationRequested() const { return cancelPreparationRequested_.load(); }
    bool preparationCancelled() const { return preparationCancelled_.load(); }
    bool preparationPending() const { return preparationPending_.load(); }

    // Recipes of the paper background of a picture and of the picture cleaned against it. Options:
    // "inputImageScale" (1.0), "smoothing" (0.5, background only), "brightness" (0, cleaning only),
    // "cleanup" (false, cleaning only), "pageLength" (0: unknown; cleaning only: the longer side, in pixels of the
    // image, of the page that will be cut from it, which the cleaning follows).
    static cif::Image makePreprocessingBackgroundFromImage(const cif::Image& image, const fnd::Dictionary& options);
    static cif::Image preprocessedImageFromImage(const cif::Image& image, const cif::Image& background,
                                                 const fnd::Dictionary& options);

    // ---- Saving ----
    // Encodes a page image: "imageData" (PNG of the "cropRect", default the whole image) and, unless
    // "skipThumbnail", "thumbnailData" (JPEG of its top square, centred across a landscape page, at most
    // "thumbnailSize" (512) pixels a side). Raises "imref == ((void *)0)" without an image. A failed encoding answers
    // nothing and an error.
    static std::optional<fnd::Dictionary> saveCanvasImage(const gfx::ImageRef& image, const fnd::Dictionary& options,
                                                          fnd::Error* error = nullptr);
    // Snapshots the bitmap on the calling thread, encodes on the default-priority global queue and calls the
    // handler on the main queue. REQUIRES: no edit queued or running.
    void saveWithOptions(const fnd::Dictionary& options, SaveHandler completionHandler);
    // An opaque white device grey image of the size.
    static gfx::ImageRef emptyCanvasImageWithSize(gfx::Size size);

    // ---- OpenGL ES ----
    const std::shared_ptr<gles::Context>& context() const { return context_; }
    std::shared_ptr<gles::ShareGroup> glSharegroup() const;
    const fnd::OperationQueuePtr& contextQueue() const { return contextQueue_; }
    const GLAllocatorRef& allocator() const { return allocator_; }
    const std::shared_ptr<IPOpenGLContext>& processingContext() const { return processingContext_; }
    // Runs the block on contextQueue with the context current; raises "self.contextQueue == ((void *)0)" before
    // prepareGLContext or after cleanupGLContext. A block on contextQueue must not wait for contextQueue.
    void performOperationInContext(std::function<void()> block, bool wait);
    void performSyncOperationInContext(std::function<void()> block) {
        performOperationInContext(std::move(block), true);
    }
    void performAsyncOperationInContext(std::function<void()> block) {
        performOperationInContext(std::move(block), false);
    }
    void prepareGLContext();
    void cleanupGLContext();

    // Draw components by name; filled by the component registration with the GL context ready.
    DrawComponentMap& drawComponents() { return drawComponents_; }

    // ---- Textures and render target ----
    void prepareTextures();
    // Stores the file under the name; an empty path removes the name. Nothing is loaded.
    void registerTextureWithName(const std::string& name, const std::string& path);
    std::optional<std::string> textureURLForName(const std::string& name) const;
    // The named texture, loaded in the current context on first use; null (and a warning) when the name has no
    // file or the file cannot be loaded. REQUIRES: a context of the canvas's share group current.
    GLTextureRef textureWithName(const std::string& name);
    static void _setupTexture(const GLTextureRef& texture, GLenum target, bool repeating, bool mirror, bool nearest,
                              bool mipmap);
    const GLTextureRef& retinaTexture() const { return retinaTexture_; }
    const GLTextureRef& foregroundRetinaTexture() const { return foregroundRetinaTexture_; }
    const GLTextureRef& selectionMaskTexture() const { return selectionMaskTexture_; }
    const GLRenderbufferRef& renderbuffer() const { return renderbuffer_; }
    const GLFramebufferRef& framebuffer() const { return framebuffer_; }
    void prepareRetinaTexture();
    void updateRetinaTexture(const gfx::Rect& rect) { updateInternalRetinaTexture(rect, false); }
    void updateForegroundRetinaTexture(const gfx::Rect& rect) { updateInternalRetinaTexture(rect, true); }
    void updateInternalRetinaTexture(const gfx::Rect& rect, bool foreground);
    void updateSelectionMaskTexture();
    void prepareRenderbuffer();

    // ---- Drawing templates ----
    // Draws one registered component into the bound framebuffer with a layer's parameters. Raises (invalid
    // argument) "component == nil" for a name that is not registered and "![strokeColor isKindOfClass:[GLValue
    // class]]" (and so on, after the parameter) for a colour of another kind. REQUIRES: a context of the canvas's
    // share group current; draws of one canvas do not overlap (drawTemplate serialises them).
    void drawComponentWithName(const std::string& name, const VDTemplateParameters* parameters,
                               const VDCanvasDrawOptions& options);
    // A colour parameter as four floats (red, green, blue, alpha): a four-float GLValue as it is, an interface
    // colour converted; null for any other value and for none.
    static GLValueRef _valueFromColorParameter(const std::optional<VDTemplateValue>& value);
    // Draws the template's active layers in order, each after its blend mode, into the bound framebuffer, under
    // the canvas's render lock (so the on-screen view and an export never mix their uniforms and line widths).
    void drawTemplate(const VDTemplate& renderTemplate, const VDCanvasDrawOptions& options);
    // Draws one layer with no change of the blend state.
    void drawTemplateLayer(const VDTemplateLayer& layer, const VDCanvasDrawOptions& options);

    // ---- Offscreen rendering and export (any thread but the context queue: they wait for it) ----
    // One 512 x 512 tile of the scaled page whose bottom-left corner is `offset`, premultiplied RGBA bytes with
    // the top row first. Exceptions of the draw are carried back to the caller.
    gfx::ImageRef createTileImageUsingTemplate(const VDTemplate& renderTemplate, double scale, gfx::Point offset);
    // Fills the rectangle (bitmap coordinates, origin bottom left) tile by tile, drawing each tile with the
    // context's blend mode.
    void drawTiledIntoBitmapContext(gfx::Context& context, const VDTemplate& renderTemplate, double scale,
                                    const gfx::Rect& targetRect);
    // The same into 8-bit grey bytes (rows top first, `height` rows), tiles composited over what is there:
    // grey = 0.299 R + 0.587 G + 0.114 B of the premultiplied tile plus (1 - alpha) x the old grey.
    void drawTiledIntoBitmapContext(std::uint8_t* grey, std::size_t width, std::size_t height, std::size_t bytesPerRow,
                                    const VDTemplate& renderTemplate, double scale, const gfx::Rect& targetRect);
    // The page at "renderingScale" as a new image (options: VDImageOption*). Raises (internal inconsistency)
    // "context == nil" when the bitmap cannot be made.
    gfx::ImageRef createImageUsingTemplate(const VDTemplate& renderTemplate, const fnd::Dictionary& options);
    // The page fitted into the page format at the resolution and encoded in the file format (options:
    // VDExportOption* plus image options). Nothing, with an error log, for a file format outside 0 to 4, a
    // resolution that is not positive and finite, a rendered side outside 1 to 16,384, a missing or undecodable
    // intermediate picture, or an output that cannot be read back. A missing texture is drawn without it.
    std::optional<fnd::Data> imageDataUsingTemplate(const VDTemplate& renderTemplate, std::int64_t fileFormat,
                                                    const fnd::Dictionary& options);
    static std::optional<std::string> UTIForImageFileFormat(std::int64_t format) {
        return ::UTIForImageFileFormat(format);
    }
    // The paper of the page format in pixels at the resolution, sides swapped for landscape.
    static gfx::Size containerSizeForPageFormat(std::int64_t pageFormat, bool landscape, float dpi);

    // ---- Templates of the views and the canvas styles (VDCanvasStyleTemplates.cpp) ----
    // Every call builds a new template that the caller owns alone. The grey levels are read when the factory
    // runs, so a changed level reaches only templates built afterwards. Callable from any thread.
    static VDTemplateRef templateForCanvasViewing();
    static VDTemplateRef templateForCanvasEditing();
    static VDTemplateRef templateForCanvasEditingWithSelection();
    // Option "excludeForground" (Boolean, absent NO): bake the page without the lifted selection.
    static VDTemplateRef templateForBakingWithOptions(const std::optional<fnd::Dictionary>& options);
    static VDTemplateRef templateForTransparentDefault();
    static VDTemplateRef templateForPaper();
    static VDTemplateRef templateForDazoro();
    static VDTemplateRef templateForBlackboard();
    static VDTemplateRef templateForPixels();
    static VDTemplateRef templateForTransparentPixels();
    static VDTemplateRef templateForLetterpress();
    static VDTemplateRef templateForBlueprint();
    static VDTemplateRef templateForZindra();
    static VDTemplateRef templateForDMDebugging();
    static VDTemplateLayerRef defaultSmallGridTemplateLayer();
    static VDTemplateLayerRef defaultLargeGridTemplateLayer();
    static VDTemplateLayerRef defaultBorderTemplateLayer();
    // The grey (0 black, 1 white) behind the page while viewing and while editing; both start at 0.95.
    static double backgroundGrayLevelForViewing();
    static double backgroundGrayLevelForEditing();
    static void setBackgroundGrayLevelForViewing(double level);
    static void setBackgroundGrayLevelForEditing(double level);

private:
    // Applies a record inside an operation of canvasQueue; false when the record is corrupt (nothing changed).
    bool applyModOp(const VDCanvasModRef& mod, bool registration, bool undoing, VDCanvasModRef* reverse);
    // Drawing and erasing: one operation of canvasQueue filling the path with the grey.
    void queueFillEdit(const std::optional<gfx::Path>& path, std::uint8_t grey, Completion completionHandler);
    void registerUndoMod(const VDCanvasModRef& mod);
    // On the main queue: registers the record of an edit for undo while the canvas lives (none when the edit made
    // no record), then calls the completion.
    static void finishEditOnMain(std::weak_ptr<VDCanvas> weak, VDCanvasModRef record, Completion completionHandler);
    bool checkpoint();
    [[nodiscard]] bool drawSource(const cif::Image& source, bool colourManaged, fnd::Error* error);
    // The phases of a preparation: the page's size (misuse and oversize refused before anything is allocated), the
    // source recipe, the page's bitmaps and their first pixels, then the GL side beside the distance map. Each
    // phase that can be cancelled returns false with no error when it was.
    [[nodiscard]] std::optional<gfx::Size> checkedPreparationSize(const gfx::ImageRef& image,
                                                                  const fnd::Dictionary& options, bool* preprocess,
                                                                  fnd::Error* error);
    std::optional<cif::Image> preparationSource(const gfx::ImageRef& image, bool preprocess, bool* colourManaged);
    [[nodiscard]] bool allocatePage(std::uint64_t width, std::uint64_t height, fnd::Error* error);
    [[nodiscard]] bool fillPage(const gfx::ImageRef& image, const std::optional<cif::Image>& source, bool colourManaged,
                                bool makeEmpty, fnd::Error* error);
    [[nodiscard]] bool prepareGLSide(fnd::Error* error);
    GLTextureRef createRetinaTexture(const MXImageAdapter& adapter);
    // Hands the distance-map textures to the canvases' keeping instead of deleting them. REQUIRES: the canvas's
    // context current, the allocator alive.
    void keepDistanceMapTextures();
    void prepareDrawComponents();

    std::uint64_t width_ = 0, height_ = 0;
    std::atomic<bool> cancelPreparationRequested_{false};
    std::atomic<bool> preparationCancelled_{false};
    std::atomic<bool> preparationPending_{false};
    bool usesForegroundBaking_ = true;
    fnd::Observable<float> foregroundThickness_{0.0f};
    bool bitmapPrepared_ = false;
    fnd::Data bitmapData_;
    fnd::Data pathData_;
    MXImageAdapter::Ref pathAdapter_;
    gfx::AffineTransform pathTransform_;
    fnd::Data retinaData_;
    MXImageAdapter::Ref retinaAdapter_;
    fnd::UndoManagerRef undoManager_;
    double foregroundRotation_ = 0;
    double foregroundScale_ = 1.0;
    double stopDistance_ = 8.0;
    std::atomic<std::int64_t> changeCounter_{0};
    std::shared_ptr<gles::Context> context_;
    fnd::OperationQueuePtr contextQueue_;
    fnd::OperationQueuePtr canvasQueue_;
    DrawComponentMap drawComponents_;
    mutable std::mutex texturesMutex_;
    std::map<std::string, std::string> textureURLs_;
    std::map<std::string, GLTextureRef> textures_;
    GLTextureRef retinaTexture_, foregroundRetinaTexture_, selectionMaskTexture_;
    GLRenderbufferRef renderbuffer_;
    GLFramebufferRef framebuffer_;
    GLAllocatorRef allocator_;
    std::shared_ptr<IPOpenGLContext> processingContext_;
    fnd::Data foregroundBitmapData_;
    MXImageAdapter::Ref bitmapDataAdapter_;
    MXImageAdapter::Ref foregroundRetinaAdapter_;
    std::shared_ptr<MXPixImage> binaryMaskPix_;
    std::shared_ptr<MXPixImage> selectionMaskPix_;
    gfx::Point foregroundTranslation_;
    mutable std::mutex foregroundRectMutex_;
    gfx::Rect foregroundExtractionRect_;
    // Held around each template draw: the components' draw commands and the line width are shared state.
    std::mutex renderMutex_;
    std::atomic<std::uint64_t> derivedImageUpdates_{0};
    mutable std::mutex derivedRectMutex_;
    gfx::Rect lastDerivedImageUpdateRect_ = gfx::Rect::null();
};

using VDCanvasRef = std::shared_ptr<VDCanvas>;

namespace vd {

// The capped binary seed fill: the seed plus the mask pixels 4- or 8-connected to it, found in at most `maxPasses`
// passes (a raster and an anti-raster sweep each). Fills into `destination` when given, else into a new image that
// the caller owns. A seed or mask that is missing or not 1 bit deep, or a connectivity other than 4 or 8, is logged
// as an error and answers `destination` as it was.
Pix* cappedSeedFill(Pix* destination, Pix* seed, Pix* mask, int connectivity, int maxPasses);

} // namespace vd
