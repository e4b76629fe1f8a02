// The canvas's draw components: the shader templates from which their programs are assembled, the
// registration of one component under a name, and the catalogue of components that every canvas registers
// when it is prepared. A grid component draws lines in canvas pixels, an image component a textured quad over
// the canvas, and a retina component a quad whose fragment program turns the canvas's distance map into ink
// coverage and colours it with a fragment-code snippet of its own.
//
// Ownership: components go into the canvas's drawComponents() registry; their buffers are made by the canvas's
// GLAllocator, their programs kept by the canvases' share group (VDCanvasSharedGL) for every canvas (a program that
// fails to compile or link is the canvas's own, made by its allocator). Threads: registration runs with the canvas's
// context current, on the canvas context queue (prepareDrawComponents sends it there and waits); the template functions
// are pure and callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Value.h"
#include "VDDrawComponent.h"

class VDCanvas;

// Shader templates. Placeholders in angle brackets ("<FUTILITIES>", "<VTEXTURESDECL>", …) are replaced when a
// component is registered; each call returns a new string.
std::string fragmentShaderUtilities();
std::string gridVertexShaderTemplate();
std::string gridFragmentShaderTemplate();
std::string imageVertexShaderTemplate();
std::string imageFragmentShaderTemplate();
std::string retinaVertexShaderTemplate();
std::string retinaFragmentShaderTemplate();

// Registers the catalogue synchronously in the canvas's context, sent to the canvas context queue; returns when
// done. Must not be called from an operation on that queue.
void prepareDrawComponents(VDCanvas& canvas);
// Registers the catalogue in the current context, in catalogue order.
void _prepareDrawComponentsGL(VDCanvas& canvas);
// The entry point of canvas preparation: registers the catalogue in catalogue order, directly when the canvas's
// context is already current on this thread (an operation of the context queue), else through
// prepareDrawComponents.
void registerDrawComponents(VDCanvas& canvas);

// Registers one component with the options {"fragmentCode": code}, or with no options when there is no code.
void registerDrawComponentWithName(VDCanvas& canvas, const std::string& name, std::uint64_t capabilities,
                                   const std::optional<std::string>& fragmentCode);
// Builds one component of the kind its capabilities name (grid before image before retina) and stores it under
// the name. Raises (invalid argument) "self.drawComponents[name] != nil" for a name already registered and
// "code == nil" for a retina component without fragment code; raises (internal inconsistency)
// "_width == 0 || _height == 0" for an empty canvas and "1" without a kind bit. Shader compile and link failures
// are logged and the component is registered all the same.
void registerDrawComponentWithName(VDCanvas& canvas, const std::string& name, std::uint64_t capabilities,
                                   const fnd::Dictionary& options);

// One entry of the catalogue: the name template layers use, the capabilities and the registration options.
struct VDDrawComponentCatalogueEntry {
    std::string name;
    std::uint64_t capabilities = 0;
    fnd::Dictionary options;
};
// The 23 components every prepared canvas registers, in registration order.
const std::vector<VDDrawComponentCatalogueEntry>& VDDrawComponentCatalogue();

// The line vertices of a grid component on a canvas of width × height pixels: (x, y) float pairs, two vertices
// per line, vertical lines first. The grid options are "modeX"/"modeY", "stepX"/"stepY" and "edgeX"/"edgeY".
std::vector<float> VDGridLineVertices(std::int64_t width, std::int64_t height, const fnd::Dictionary& options);
