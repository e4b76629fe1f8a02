// The vocabulary of drawing templates and exporting them: the draw options every component draw receives, the
// layer parameter keys, the image and export option keys, the file and page formats, and the small pure
// computations of a component draw (light, fractal weights, pen parameters, distance bias). The operations
// themselves are members of VDCanvas (VDCanvas.h). Everything here is pure and callable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "Graphics/Geometry.h"

// The options of one rendering, handed unchanged to every layer's component draw.
struct VDCanvasDrawOptions {
    double scale = 1.0;           // target pixels per canvas pixel
    gfx::Point offset;            // the target's origin in scaled canvas pixels, y upwards
    gfx::Point viewerOffset;      // tilts the light and moves textures pinned to the target (on-screen view)
    bool flip = false;            // mirrors the output vertically (offscreen tiles, read back bottom row first)
    std::int64_t destination = 1; // 0 on screen; anything else offscreen
};

// Layer parameter keys (VDTemplateLayerParameterKeys).
namespace VDTemplateLayerParameter {
inline constexpr const char* isRendered = "isRendered";
inline constexpr const char* isViewOnly = "isViewOnly";
inline constexpr const char* isForeground = "isForeground";
inline constexpr const char* translation = "translation";
inline constexpr const char* normalizedTranslation = "normalizedTranslation";
inline constexpr const char* rotation = "rotation";
inline constexpr const char* scale = "scale";
inline constexpr const char* textureOffset = "textureOffset";
inline constexpr const char* gridColor = "gridColor";
inline constexpr const char* gridLineWidth = "gridLineWidth";
inline constexpr const char* scalesLineWidth = "scalesLineWidth";
inline constexpr const char* useScaleBasedTransparency = "useScaleBasedTransparency";
inline constexpr const char* maxAlpha = "maxAlpha";
inline constexpr const char* textureAName = "textureAName";
inline constexpr const char* textureBName = "textureBName";
inline constexpr const char* textureAGravity = "textureAGravity";
inline constexpr const char* textureBGravity = "textureBGravity";
inline constexpr const char* textureAScale = "textureAScale";
inline constexpr const char* textureBScale = "textureBScale";
inline constexpr const char* disableTextureInterpolation = "disableTextureInterpolation";
inline constexpr const char* distanceBias = "distanceBias";
inline constexpr const char* coverageGamma = "coverageGamma";
inline constexpr const char* strokeColor = "strokeColor";
inline constexpr const char* backgroundColor = "backgroundColor";
inline constexpr const char* maskColor = "maskColor";
inline constexpr const char* vignetteColor = "vignetteColor";
inline constexpr const char* borderColor = "borderColor";
inline constexpr const char* borderWidth = "borderWidth";
inline constexpr const char* lightDirection = "lightDirection";
inline constexpr const char* backgroundPatternIntensity = "backgroundPatternIntensity";
inline constexpr const char* strokeEmboss = "strokeEmboss";
inline constexpr const char* penType = "penType";
inline constexpr const char* pixellateScale = "pixellateScale";
inline constexpr const char* shadowRadius = "shadowRadius";
inline constexpr const char* backgroundClearColor = "backgroundClearColor";
} // namespace VDTemplateLayerParameter

// Texture placements ("textureAGravity", "textureBGravity"); any other value stretches the texture over the canvas.
inline constexpr std::int64_t VDTextureGravityTile = 16;       // tiles at the texture's size
inline constexpr std::int64_t VDTextureGravityTilePinned = 17; // tiles pinned to the target, following the viewer
inline constexpr std::int64_t VDTextureGravityFill = 18;       // covers the canvas, centred and cropped

// Image options of createImageUsingTemplate and export options of imageDataUsingTemplate.
inline constexpr const char* VDImageOptionRenderingScale = "renderingScale";   // real, default 1
inline constexpr const char* VDImageOptionForceGrayLevels = "forceGrayLevels"; // Boolean: 8-bit grey
inline constexpr const char* VDImageOptionHasTransparency = "hasTransparency"; // Boolean: keep alpha
inline constexpr const char* VDExportOptionPageFormat = "pageFormat";          // integer VDPageFormat, default 0
inline constexpr const char* VDExportOptionDPI = "dpi";                        // real, default 300
inline constexpr const char* VDExportOptionCompression = "compression";        // real 0 to 1, default 0.9

// File formats of an export.
enum VDImageFileFormat : std::int64_t {
    VDImageFileFormatJPEG = 0,
    VDImageFileFormatPNG = 1,
    VDImageFileFormatTIFF = 2,
    VDImageFileFormatPDF = 3,       // one page holding a JPEG, or a PNG when the template uses transparency
    VDImageFileFormatPDFGroup4 = 4, // one black-and-white page holding a 1-bit group 4 TIFF
};

// Page formats: paper sizes in millimetres, portrait; any other value is format 0.
enum VDPageFormat : std::int64_t {
    VDPageFormatLetterNarrow = 0, // 210 x 279
    VDPageFormatA4 = 1,           // 210 x 297
    VDPageFormatLetter = 2,       // 216 x 279
    VDPageFormatA5Narrow = 3,     // 130 x 210
    VDPageFormatB5Narrow = 4,     // 190 x 250
};

inline constexpr const char* kUTTypePDF = "com.adobe.pdf";

// The type identifier of a file format; nullopt outside 0 to 4.
std::optional<std::string> UTIForImageFileFormat(std::int64_t format);

// The renderings allocate one bitmap of the scaled page; each side must lie within this.
inline constexpr std::int64_t kVDCanvasMaximumRenderedSide = 16384;

// ---- Pure parts of a component draw ----

// The light vector for a viewer offset: (lx, ly, sqrt(1 - lx^2 - ly^2), 1) with lx = (x + 0.2) / sqrt(2) limited
// to +-1 / sqrt(2), ly likewise.
std::array<float, 4> VDDefaultLightDirection(gfx::Point viewerOffset);
// The weights of the paper relief's three octaves at a render scale.
std::array<float, 3> VDFractalWeights(double renderScale);
// Noise scale, noise amplitude, edge blur and wash weight of a pen type (1, 2, or any other value).
std::array<float, 4> VDPenParameters(std::int64_t penType);
// The "u_distance_bias" uniform: bias x (stop distance - 1.75) / stop distance.
float VDDistanceBiasUniform(double bias, double stopDistance);
