// VDDrawComponent: one registered draw component of a canvas: the draw command (program, vertex buffers,
// primitive mode and element range) that draws one kind of template layer, and the capability bits it was
// registered with. The capability bits choose the kind (grid, image, retina) and which optional pieces of
// the shader templates a retina component receives; the option keys are those of a registration.
//
// Ownership: components live in std::shared_ptr in the canvas's drawComponents() registry; their buffers belong
// to the canvas's GLAllocator, their programs to the canvases' share group (see VDCanvasSharedGL). Threads: built on
// the canvas context queue; drawn wherever a context of the canvas's share group is current; no locks, so draws of one
// canvas must not overlap.
#pragma once

#include <cstdint>

#include "GLDrawCommand.h"

// Capability bits of a draw component.
enum VDDrawComponentCapabilities : std::uint64_t {
    VDDrawComponentCapabilityGrid = 1ull << 2,
    VDDrawComponentCapabilityImage = 1ull << 3,
    VDDrawComponentCapabilityRetina = 1ull << 4,
    VDDrawComponentCapabilityGenericParameters = 1ull << 16,
    VDDrawComponentCapabilitySelectionMask = 1ull << 17,
    VDDrawComponentCapabilityDistanceGradient = 1ull << 18,
    VDDrawComponentCapabilityVignette = 1ull << 19,
    VDDrawComponentCapabilityExtended = 1ull << 20,
    VDDrawComponentCapabilityBorder = 1ull << 21,
    VDDrawComponentCapabilityLightDirection = 1ull << 22,
    VDDrawComponentCapabilityFractalWeights = 1ull << 23,
    VDDrawComponentCapabilityTextureA = 1ull << 32,
    VDDrawComponentCapabilityTextureB = 1ull << 33,
    VDDrawComponentCapabilityPenParameters = 1ull << 48,
    VDDrawComponentCapabilityLetterpressParameters = 1ull << 49,
    VDDrawComponentCapabilityShadowParameters = 1ull << 50,
    VDDrawComponentCapabilityStandardDerivatives = 1ull << 54,
};

// Registration option keys (VDDrawComponentOptionKeys). Absent keys read as 0 or NO.
inline constexpr const char* VDDrawComponentOptionFragmentCode = "fragmentCode"; // string, retina kind
inline constexpr const char* VDDrawComponentOptionModeX =
    "modeX"; // integer, grid: 0 none, 1 one, 2 regular, 3 extended
inline constexpr const char* VDDrawComponentOptionModeY = "modeY";
inline constexpr const char* VDDrawComponentOptionStepX = "stepX"; // integer, grid spacing in canvas pixels
inline constexpr const char* VDDrawComponentOptionStepY = "stepY";
inline constexpr const char* VDDrawComponentOptionEdgeX = "edgeX"; // Boolean, grid: lines on both canvas edges
inline constexpr const char* VDDrawComponentOptionEdgeY = "edgeY";

struct VDDrawComponent {
    const GLDrawCommandRef& drawCommand() const { return drawCommand_; }
    void setDrawCommand(GLDrawCommandRef command) { drawCommand_ = std::move(command); }
    std::uint64_t capabilities() const { return capabilities_; }
    void setCapabilities(std::uint64_t capabilities) { capabilities_ = capabilities; }

private:
    GLDrawCommandRef drawCommand_;
    std::uint64_t capabilities_ = 0;
};
